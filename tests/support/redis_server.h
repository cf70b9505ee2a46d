#pragma once
// A redis-server of the test's own: on a free loopback port, its files in a
// temporary folder, nothing saved, stopped (killed if need be) with the
// fixture. Stop and start it again to test an outage; it comes back on the
// same port, empty.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace korvex::test {

class redis_server {
 public:
  // Starts the server and waits until it answers PING; throws
  // std::runtime_error when it does not.
  redis_server();
  // With further options of redis-server, e.g. {"--replicaof", host, port}.
  explicit redis_server(std::vector<std::string> options);
  ~redis_server();
  redis_server(const redis_server&) = delete;
  redis_server& operator=(const redis_server&) = delete;

  std::uint16_t port() const { return port_; }
  // redis://127.0.0.1:<port>
  std::string url() const;

  // Ends the server and waits for it to be gone.
  void stop();
  // Starts it again on the same port after stop().
  void start();
  // The replicas connected to it as its ROLE says; 0 when it does not
  // answer or is not a master.
  std::size_t connected_replicas() const;
  // Ends the server at once (SIGKILL), as a crash of its machine would.
  void kill();
  // Pauses (SIGSTOP) or resumes (SIGCONT) the server: it still accepts
  // connections but answers nothing.
  void pause() const;
  void resume() const;

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::vector<std::string> options_;
  std::unique_ptr<process> server_;
};

}  // namespace korvex::test
