#pragma once
// A web::server on 127.0.0.1 at an ephemeral port, run on a thread of its
// own for the life of the test, with a recorder of the layer's log lines.

#include "web/server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace web::test {

// Short limits so that timeout tests stay quick; generous enough for a
// loaded machine everywhere else.
server_settings test_settings();

class log_recorder final : public log_handler {
 public:
  log_recorder();
  ~log_recorder() override;
  void log(std::string message, log_level level) override;
  // True when a line at the level containing the text arrives in time.
  bool wait_for(log_level level, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<std::pair<log_level, std::string>> lines();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<log_level, std::string>> lines_;
};

class running_server {
 public:
  explicit running_server(const std::function<void(server&)>& setup, server_settings settings = test_settings());
  ~running_server();

  server& app() { return server_; }
  std::uint16_t port() const { return server_.port(); }

 private:
  server server_;
  std::thread thread_;
};

// Polls the condition until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace web::test
