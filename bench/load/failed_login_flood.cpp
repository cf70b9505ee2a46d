// Failed logins that go on talking, against a running korvex_trade_server:
// every connection says hello with a wrong password and goes straight on
// with a call of 16 MiB, the largest frame there is, sending as much of it
// as the server takes while the answer to its hello is held back. For the
// server's memory under that load (bench/load/failed_login_memory.sh
// samples it). Prints how much of the calls the server took and how many
// connections it answered or ended.
//
//   failed_login_flood --server HOST:PORT [--connections 60] [--seconds 10]
//
// Bounded: at most 1000 connections; it stops once every connection has
// ended or after --seconds (at most 600).

#include "wire/protocol.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using nlohmann::json;

struct options {
  std::string host;
  std::string port;
  int connections = 60;
  int seconds = 10;
};

int bounded(const std::string& name, const char* text, int most) {
  const int value = std::stoi(text);
  if (value < 1 || value > most) throw std::runtime_error(name + " must lie in 1.." + std::to_string(most));
  return value;
}

options parse(int argc, char** argv) {
  options result;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--server") {
      const std::string address = argv[i + 1];
      const auto colon = address.rfind(':');
      if (colon == std::string::npos) throw std::runtime_error("--server takes HOST:PORT");
      result.host = address.substr(0, colon);
      result.port = address.substr(colon + 1);
    } else if (name == "--connections") {
      result.connections = bounded(name, argv[i + 1], 1000);
    } else if (name == "--seconds") {
      result.seconds = bounded(name, argv[i + 1], 600);
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (result.host.empty()) throw std::runtime_error("--server HOST:PORT is required");
  return result;
}

// A wrong password's hello, then a valid call whose frame is as large as
// frames may be.
std::string flood_bytes() {
  const json hello{{"protocol", sim::wire::protocol_version},
                   {"login", 1000},
                   {"password", "not the password"},
                   {"session", 1},
                   {"heartbeat_ms", 2000}};
  json call{{"op", "symbols"}, {"padding", ""}};
  const std::size_t unpadded = sim::wire::encode(sim::wire::frame_type::call, 1, call).size();
  call["padding"] = std::string(sim::wire::max_frame_size + 4 - unpadded, ' ');
  return sim::wire::encode(sim::wire::frame_type::hello, 0, hello) +
         sim::wire::encode(sim::wire::frame_type::call, 1, call);
}

struct flooder {
  tcp::socket socket;
  std::size_t sent = 0;
  bool answered = false;  // bytes came from the server
  bool ended = false;
};

int run(const options& settings) {
  const std::string bytes = flood_bytes();
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(settings.host, settings.port);
  std::deque<flooder> crowd;
  for (int i = 0; i < settings.connections; ++i) {
    crowd.push_back({tcp::socket(io)});
    boost::asio::connect(crowd.back().socket, endpoints);
    crowd.back().socket.non_blocking(true);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(settings.seconds);
  std::array<char, 4096> sink{};
  for (;;) {
    std::vector<pollfd> watched;
    std::vector<flooder*> owners;
    for (auto& item : crowd) {
      if (item.ended) continue;
      const short events = item.sent < bytes.size() ? POLLIN | POLLOUT : POLLIN;
      watched.push_back({item.socket.native_handle(), events, 0});
      owners.push_back(&item);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (watched.empty() || left <= 0) break;
    if (poll(watched.data(), watched.size(), static_cast<int>(left)) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      flooder& item = *owners[i];
      boost::system::error_code error;
      if (watched[i].revents & POLLOUT)
        item.sent +=
            item.socket.write_some(boost::asio::buffer(bytes.data() + item.sent, bytes.size() - item.sent), error);
      if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const std::size_t got = item.socket.read_some(boost::asio::buffer(sink), error);
        item.answered = item.answered || got > 0;
      }
      if (error && error != boost::asio::error::would_block) item.ended = true;
    }
  }

  std::size_t taken = 0;
  int answered = 0;
  int ended = 0;
  for (const auto& item : crowd) {
    taken += item.sent;
    answered += item.answered ? 1 : 0;
    ended += item.ended ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "%d connections, each a failed hello and a call of %.1f MiB: %.1f MiB of them sent, %d answered, "
      "%d ended, in %.1f s\n",
      settings.connections, static_cast<double>(bytes.size()) / (1 << 20), static_cast<double>(taken) / (1 << 20),
      answered, ended, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed_login_flood: %s\n", error.what());
    return 1;
  }
}
