/*
 * Helpers shared by the server tests. They give default settings for a loopback server on an
 * OS-chosen port, a log handler that stores lines and lets a test wait for one, a harness that
 * runs a server on its own thread from construction to destruction, and a polling helper.
 */
#include "running_server.h"

#include <stdexcept>

namespace web::test {

server_settings test_settings() {
  server_settings settings;
  settings.bind_address = "127.0.0.1";
  // Port 0 lets the OS choose a free port, so tests can run side by side; port() reports the one
  // chosen.
  settings.port = 0;
  settings.threads = 2;
  settings.read_timeout = std::chrono::seconds(5);
  settings.idle_timeout = std::chrono::seconds(5);
  return settings;
}

// Takes over the global log handler and lowers the level to debug so every line is recorded; the
// destructor sets no handler and the info level, so only one recorder should be alive at a time.
log_recorder::log_recorder() {
  set_log_handler(this);
  set_log_level(log_level::debug);
}

log_recorder::~log_recorder() {
  set_log_handler(nullptr);
  set_log_level(log_level::info);
}

void log_recorder::log(std::string message, log_level level) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(level, std::move(message));
  // Wakes wait_for, which then scans all stored lines again.
  changed_.notify_all();
}

bool log_recorder::wait_for(log_level level, const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate scans every stored line, so a line that arrived before the call also counts.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& [at, line] : lines_)
      if (at == level && line.find(text) != std::string::npos) return true;
    return false;
  });
}

std::vector<std::pair<log_level, std::string>> log_recorder::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

running_server::running_server(const std::function<void(server&)>& setup, server_settings settings)
    : server_(std::move(settings)) {
  if (setup) setup(server_);
  // run blocks, so it gets its own thread; an exception from it is logged instead of escaping the
  // thread, which would terminate the process.
  thread_ = std::thread([this] {
    try {
      server_.run();
    } catch (const std::exception& e) {
      web::log(log_level::critical, e.what());
    }
  });
  // On failure the server is stopped and the thread joined before throwing, because destroying a
  // joinable std::thread terminates the process.
  if (!server_.wait_until_listening(std::chrono::seconds(10))) {
    server_.stop();
    thread_.join();
    throw std::runtime_error("server did not start listening");
  }
}

// Stop first so that run returns and the join can finish.
running_server::~running_server() {
  server_.stop();
  thread_.join();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace web::test
