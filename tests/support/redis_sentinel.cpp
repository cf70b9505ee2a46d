/*
 * Runs a Redis Sentinel as a child redis-server for a test. It writes, into a fresh temporary
 * folder, a configuration that monitors the given master on loopback, starts the server in
 * sentinel mode, and waits until it answers PING. The destructor stops the process before deleting
 * the folder, and other_sentinels asks the running sentinel how many peers it has found.
 */
#include "redis_sentinel.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "loopback_port.h"
#include "redis/connection.h"
#include "wait_until.h"

namespace korvex::test {

redis_sentinel::redis_sentinel(const std::string& master, std::uint16_t master_port, unsigned quorum)
    : master_{master}, port_{free_loopback_port()} {
  // mkdtemp replaces the XXXXXX in place, hence the writable string.
  std::string name = (std::filesystem::temp_directory_path() / "korvex-sentinel-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder for a sentinel");
  folder_ = name;
  // The sentinel rewrites its file as it learns the replicas and the other
  // sentinels.
  const auto file = folder_ / "sentinel.conf";
  std::ofstream{file} << "port " << port_ << "\nbind 127.0.0.1\ndir " << folder_.string() << "\nsentinel monitor "
                      << master << " 127.0.0.1 " << master_port << " " << quorum
                      << "\nsentinel down-after-milliseconds " << master << " 1000\nsentinel failover-timeout "
                      << master << " 4000\nsentinel parallel-syncs " << master << " 1\n";
  server_ = std::make_unique<process>("redis-server", std::vector<std::string>{file.string(), "--sentinel"},
                                      inherited_environment());
  const bool answers = wait_until([this] {
    // Each attempt opens a new link with one-second timeouts, so a sentinel still starting only
    // makes that attempt fail.
    const auto link = redis::opened("127.0.0.1", port_, std::chrono::seconds(1), std::chrono::seconds(1));
    const auto pong = link ? redis::exchange_one(*link, {"PING"}) : std::nullopt;
    return pong && pong->text == "PONG";
  });
  if (!answers) throw std::runtime_error("sentinel on port " + std::to_string(port_) + " did not answer");
}

redis_sentinel::~redis_sentinel() {
  // The process is killed and reaped first, so the folder is not removed under a running sentinel;
  // errors from the removal are ignored.
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string redis_sentinel::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::size_t redis_sentinel::other_sentinels() const {
  const auto link = redis::opened("127.0.0.1", port_, std::chrono::seconds(1), std::chrono::seconds(1));
  const auto state = link ? redis::exchange_one(*link, {"SENTINEL", "MASTER", master_}) : std::nullopt;
  if (!state) return 0;
  // Names and values in turn.
  for (std::size_t i = 0; i + 1 < state->elements.size(); i += 2) {
    // For example, a reply holding "num-other-sentinels" followed by "2" gives 2; an absent field
    // or a failed exchange gives 0.
    if (state->elements[i].text == "num-other-sentinels") return std::stoul(state->elements[i + 1].text);
  }
  return 0;
}

}  // namespace korvex::test
