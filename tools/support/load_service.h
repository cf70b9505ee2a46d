// A korvex service that a load program starts itself, in front of the
// simulator: a fresh data folder holding the simulator's world, loopback
// only, its log in that folder. Stopped (SIGTERM, SIGKILL if it hangs) and
// its folder removed when the object goes.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace load {

// A loopback port nobody listens on now, for a server started moments later.
std::uint16_t free_port();

class load_service {
 public:
  // The korvex beside the running program, where the build puts both.
  static std::filesystem::path beside_this_program();

  // `name` prefixes the data folder (the pid follows, so that parallel
  // loads do not share one); `world` is the simulator's world.json;
  // `settings` are KORVEX_*=value lines on top of the listening address,
  // port and the simulator's login and data folder, which are set here.
  load_service(const std::filesystem::path& program, std::string_view name, const nlohmann::json& world,
               const std::vector<std::string>& settings);
  ~load_service();

  load_service(const load_service&) = delete;
  load_service& operator=(const load_service&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::uint16_t port_;
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace load
