// korvex_trade_server: the simulator's trade server for managers connecting
// over the network (the Manager API library in remote mode).
//
//   korvex_trade_server [--listen HOST:PORT] [--data FOLDER] [--threads N]
//                       [--heartbeat-ms N] [--hello-timeout-ms N]
//                       [--max-connections N]
//
// Defaults: 127.0.0.1:7000, ./trade-data, 2 threads, a heartbeat of 2000 ms
// (a ping to a quiet manager; one silent for three of its own intervals is
// disconnected), 5000 ms for a connection to say hello, 1024 connections.
// Port 0 takes a free port; the line "listening on HOST:PORT" says which.
// SIGINT or SIGTERM stop it: the dealer requests it accepted are carried
// out, the managers get their results, the state is saved, and then it
// says "stopped".

#include "trade_server/trade_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

struct options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7000;
  std::filesystem::path data = "trade-data";
  unsigned threads = 2;
  sim::trade::server_options server;
  bool connections_given = false;
};

void usage() {
  std::cerr << "usage: korvex_trade_server [--listen HOST:PORT] [--data FOLDER] [--threads N] [--heartbeat-ms N]\n"
               "                           [--hello-timeout-ms N] [--max-connections N]\n";
}

bool parse(int argc, char** argv, options& result) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    try {
      if (flag == "--listen") {
        const auto colon = value.rfind(':');
        if (colon == std::string::npos) return false;
        result.host = value.substr(0, colon);
        if (result.host.size() > 2 && result.host.front() == '[')
          result.host = result.host.substr(1, result.host.size() - 2);
        const unsigned long port = std::stoul(value.substr(colon + 1));
        if (port > 65535) return false;
        result.port = static_cast<std::uint16_t>(port);
      } else if (flag == "--data") {
        result.data = value;
      } else if (flag == "--threads") {
        result.threads = static_cast<unsigned>(std::stoul(value));
        if (result.threads < 1 || result.threads > 64) return false;
      } else if (flag == "--heartbeat-ms") {
        const unsigned long interval = std::stoul(value);
        if (interval < sim::wire::min_heartbeat_ms || interval > sim::wire::max_heartbeat_ms) return false;
        result.server.heartbeat = std::chrono::milliseconds(interval);
      } else if (flag == "--hello-timeout-ms") {
        const unsigned long timeout = std::stoul(value);
        if (timeout < 1 || timeout > 3600000) return false;
        result.server.hello_timeout = std::chrono::milliseconds(timeout);
      } else if (flag == "--max-connections") {
        const unsigned long cap = std::stoul(value);
        if (cap < 1 || cap > 1000000) return false;
        result.server.max_connections = cap;
        result.connections_given = true;
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

// Connections may use what the hard limit on descriptors allows, but by
// default not the last few: the engine's own files (its database, the
// control interface) must always open.
void fit_connections_to_descriptors(options& settings) {
  constexpr rlim_t reserved = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t usable = limit.rlim_cur > 2 * reserved ? limit.rlim_cur - reserved : limit.rlim_cur / 2;
  if (settings.server.max_connections <= usable) return;
  if (settings.connections_given) {
    // Taken as asked; accepting pauses whenever descriptors run out.
    std::cerr << "korvex_trade_server: --max-connections " << settings.server.max_connections << " with only "
              << limit.rlim_cur << " descriptors" << std::endl;
    return;
  }
  std::cerr << "korvex_trade_server: at most " << usable << " connections: " << limit.rlim_cur
            << " descriptors, some kept for the server's own files" << std::endl;
  settings.server.max_connections = usable;
}

}  // namespace

int main(int argc, char** argv) {
  options settings;
  if (!parse(argc, argv, settings)) {
    usage();
    return 2;
  }
  fit_connections_to_descriptors(settings);
  // Signals are taken by a waiting thread, not by whichever thread runs.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    std::filesystem::create_directories(settings.data);
    auto server =
        std::make_unique<sim::trade::trade_server>(settings.data, settings.host, settings.port, settings.server);
    std::thread waiter([&] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      server->stop();
    });
    std::cout << "korvex_trade_server listening on " << settings.host << ":" << server->port() << " (data "
              << std::filesystem::absolute(settings.data).string() << ")" << std::endl;
    server->run(settings.threads);
    // The waiter took the signal; should the loop end otherwise, wake it.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    // Saves the state: only then is it stopped.
    server.reset();
    std::cout << "korvex_trade_server stopped" << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "korvex_trade_server: " << failure.what() << std::endl;
    return 1;
  }
}
