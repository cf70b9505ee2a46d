#pragma once
// A client of the simulator's control interface: connects to the port that
// the simulator wrote into its data folder and exchanges one JSON line per
// command.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace sim::testing {

class sim_control {
 public:
  // Waits for "<data folder>/control.port" (a few seconds at most) and
  // connects to 127.0.0.1 on that port; throws std::runtime_error if it
  // cannot.
  explicit sim_control(const std::filesystem::path& data_folder);
  ~sim_control();
  sim_control(const sim_control&) = delete;
  sim_control& operator=(const sim_control&) = delete;

  // Sends a command and returns the reply.
  nlohmann::json send(const nlohmann::json& command);
  // Sends a command; throws std::runtime_error unless the reply is ok.
  void must(const nlohmann::json& command);

  // Shorthands of common commands.
  void price(const std::string& symbol, double bid, double ask) {
    must({{"cmd", "price"}, {"symbol", symbol}, {"bid", bid}, {"ask", ask}});
  }
  void pause(const std::string& symbol = "") { must({{"cmd", "pause"}, {"symbol", symbol}}); }

 private:
  int socket_ = -1;
  std::string pending_;
};

}  // namespace sim::testing
