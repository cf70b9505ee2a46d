/*
 * Runs a redis-server child bound to loopback on a free port, with its files in a temporary folder
 * named by process id and port and nothing persisted, either standalone or as a replica of a given
 * master port. Both constructors go through start, which spawns the server and polls it until it
 * answers or 30 s pass. The replica constructor then polls the master until it reports a connected
 * replica. The destructor sends SIGTERM and removes the folder.
 */
#include "support/redis_service.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "redis/client.h"
#include "redis/connection.h"
#include "support/child_process.h"
#include "support/load_program.h"
#include "support/load_service.h"

namespace load {
namespace {

// The third element of a master's ROLE reply lists its connected replicas. A failed connection, a
// replica's reply or an empty list all give false.
bool counts_a_replica(const std::string& host, std::uint16_t port) {
  const auto connection =
      korvex::redis::opened(host, port, std::chrono::milliseconds(500), std::chrono::milliseconds(500));
  if (!connection) return false;
  const auto role = korvex::redis::exchange_one(*connection, {"ROLE"});
  return role && role->type == korvex::redis::reply::kind::array && role->elements.size() >= 3 &&
         role->elements[0].text == "master" && !role->elements[2].elements.empty();
}

}  // namespace

// port_ is declared before folder_, so it is already set when the folder name uses it.
redis_service::redis_service()
    : port_(free_port()),
      folder_(std::filesystem::temp_directory_path() /
              ("korvex-load-redis-" + std::to_string(::getpid()) + "-" + std::to_string(port_))) {
  start({});
}

redis_service::redis_service(std::uint16_t master_port)
    : port_(free_port()),
      folder_(std::filesystem::temp_directory_path() /
              ("korvex-load-redis-" + std::to_string(::getpid()) + "-" + std::to_string(port_))) {
  start({"--replicaof", "127.0.0.1", std::to_string(master_port)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!counts_a_replica("127.0.0.1", master_port)) {
    if (std::chrono::steady_clock::now() > deadline) fail("the replica did not connect to its master");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void redis_service::start(std::vector<std::string> words) {
  std::filesystem::create_directories(folder_);
  // An empty --save turns off snapshots, and together with --appendonly no nothing is written to
  // disk.
  std::vector<std::string> command{"redis-server",  "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                   "--save",        "",       "--appendonly",        "no",     "--dir",
                                   folder_.string()};
  command.insert(command.end(), words.begin(), words.end());
  pid_ = spawn(command, {}, folder_ / "redis.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!korvex::redis::answers(*korvex::redis::parse_url(url()), std::chrono::seconds(1))) {
    if (std::chrono::steady_clock::now() > deadline) fail("redis-server did not start; is it installed?");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

redis_service::~redis_service() {
  stop(pid_, SIGTERM);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

std::string redis_service::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

}  // namespace load
