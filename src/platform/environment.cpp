/*
 * Snapshots the POSIX environment from environ into name/value pairs, and finds one variable by
 * its exact name in a fresh snapshot.
 */
#include "platform/environment.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace korvex::platform {

#ifndef _WIN32
// The Windows snapshot reads the UTF-16 block instead (environment_windows.cpp).
std::vector<environment_entry> environment_snapshot() {
  std::vector<environment_entry> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const auto equals = text.find('=');
    // The split is at the first "=", so "A=b=c" gives name A and value b=c.
    if (equals == std::string_view::npos || equals == 0) {
      continue;
    }
    entries.push_back({std::string{text.substr(0, equals)}, std::string{text.substr(equals + 1)}});
  }
  return entries;
}
#endif

std::optional<std::string> find_environment_variable(std::string_view name) {
  for (auto& entry : environment_snapshot()) {
    if (entry.name == name) {
      // The temporary snapshot lives until the loop ends, so its value can be moved out.
      return std::move(entry.value);
    }
  }
  return std::nullopt;
}

}  // namespace korvex::platform
