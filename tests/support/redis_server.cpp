/*
 * Runs a private redis-server child process for tests. The constructor makes a temporary folder
 * and picks a free loopback port, then start() launches the server with persistence off and waits
 * until it answers. stop(), kill(), pause() and resume() act on the child through signals, and
 * start() can launch it again on the same port and folder after stop() or kill(). The destructor
 * ends the process before it removes the folder, so the server no longer writes into it.
 */
#include "redis_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "loopback_port.h"
#include "redis/client.h"
#include "redis/connection.h"
#include "wait_until.h"

namespace korvex::test {
namespace {

// mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder, which
// is why the pattern is a mutable std::string passed through data().
std::filesystem::path made_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "korvex-redis-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder for redis-server");
  return name;
}

}  // namespace

redis_server::redis_server() : redis_server(std::vector<std::string>{}) {}

// Members initialise in declaration order (folder_, then port_, then options_), so the folder
// exists and the port is chosen before start() uses both.
redis_server::redis_server(std::vector<std::string> options)
    : folder_{made_folder()}, port_{free_loopback_port()}, options_{std::move(options)} {
  start();
}

// The process is reset first, so the server has ended before its working folder is deleted.
// Removal errors are swallowed so the destructor does not throw.
redis_server::~redis_server() {
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string redis_server::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

// The fixed arguments come first and the caller's options are appended after them. An empty --save
// and --appendonly no keep the server from writing data, so a restart comes back empty.
void redis_server::start() {
  std::vector<std::string> arguments{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                                     "",       "--appendonly",        "no",     "--dir",     folder_.string()};
  arguments.insert(arguments.end(), options_.begin(), options_.end());
  server_ = std::make_unique<process>("redis-server", arguments, inherited_environment());
  // Each probe has a one-second limit inside wait_until's twenty-second default deadline. On
  // failure, the child's collected output goes into the exception.
  if (!wait_until([this] { return redis::answers(*redis::parse_url(url()), std::chrono::seconds(1)); })) {
    throw std::runtime_error("redis-server on port " + std::to_string(port_) + " did not answer: " + server_->output());
  }
}

void redis_server::stop() {
  if (!server_) return;
  // A stopped process cannot act on SIGTERM until it gets SIGCONT, so resume() comes first.
  resume();
  server_->send_signal(SIGTERM);
  server_->wait_for_exit(std::chrono::seconds(10));
  // Killed by the destructor if it did not end in time.
  server_.reset();
}

// A master's ROLE reply has three elements: the role name, the replication offset and the list of
// replicas. The count is therefore the size of the third element. A failed connect, a failed
// exchange or any other shape gives 0.
std::size_t redis_server::connected_replicas() const {
  const auto link = redis::opened("127.0.0.1", port_, std::chrono::seconds(1), std::chrono::seconds(1));
  const auto role = link ? redis::exchange_one(*link, {"ROLE"}) : std::nullopt;
  if (!role || role->elements.size() != 3 || role->elements[0].text != "master") return 0;
  return role->elements[2].elements.size();
}

void redis_server::kill() {
  if (!server_) return;
  // SIGKILL needs no resume, because it ends even a stopped process.
  server_->send_signal(SIGKILL);
  server_->wait_for_exit(std::chrono::seconds(10));
  server_.reset();
}

// Precondition: a running server, after start() and before stop() or kill(), since both methods go
// straight to server_.
void redis_server::pause() const { server_->send_signal(SIGSTOP); }

void redis_server::resume() const { server_->send_signal(SIGCONT); }

}  // namespace korvex::test
