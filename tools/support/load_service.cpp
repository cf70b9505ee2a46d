/*
 * Starts a korvex service on a loopback port it picked and feeds it a data folder holding the
 * simulator's world; the destructor tears both down. The folder and port are fixed in the member
 * initializers before anything is spawned.
 */
#include "support/load_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "support/child_process.h"
#include "support/load_program.h"

namespace load {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("no free port");
  sockaddr_in address{};
  // The port stays 0 from value-initialization, so bind lets the kernel choose one and getsockname
  // reads it back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) fail("no free port");
  return ntohs(address.sin_port);
}

std::filesystem::path load_service::beside_this_program() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "korvex";
}

load_service::load_service(const std::filesystem::path& program, std::string_view name, const nlohmann::json& world,
                           const std::vector<std::string>& settings)
    : port_(free_port()),
      folder_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
  std::filesystem::create_directories(folder_);
  // Written before the spawn so the service finds its world when it starts.
  std::ofstream(folder_ / "world.json") << world.dump();
  std::vector<std::string> environment = {
      "KORVEX_HTTP_ADDR=127.0.0.1",    "KORVEX_HTTP_PORT=" + std::to_string(port_),
      "KORVEX_MT5_ADDR=127.0.0.1:443", "KORVEX_MT5_LOGIN=1000",
      "KORVEX_MT5_PASSWORD=manager",   "KORVEX_MT5_DATA_FOLDER=" + folder_.string()};
  environment.insert(environment.end(), settings.begin(), settings.end());
  try {
    pid_ = spawn({program.string()}, environment, folder_ / "korvex.log");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

load_service::~load_service() {
  // Uses stop's default 30 second grace before SIGKILL.
  stop(pid_, SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace load
