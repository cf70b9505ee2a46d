#pragma once
// The switch to remote mode: "<data folder>/remote.json". Its presence makes
// the library talk to a trade server at the address given to Connect instead
// of running the engine in this process; its keys tune the link.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sim::remote {

struct settings {
  std::uint32_t reconnect_min_ms = 100;   // first wait after the connection is lost
  std::uint32_t reconnect_max_ms = 5000;  // the wait doubles up to this
  std::uint32_t call_timeout_ms = 10000;  // longest wait for the answer to a read
  // A ping to a server that heard nothing else this long; the server's own
  // interval (told in its welcome) bounds how long it may stay silent.
  std::uint32_t heartbeat_ms = 2000;
};

// Nothing when the folder has no remote.json; throws std::runtime_error when
// it cannot be read or holds anything but an object of the keys above.
std::optional<settings> load_settings(const std::filesystem::path& data_folder);

}  // namespace sim::remote
