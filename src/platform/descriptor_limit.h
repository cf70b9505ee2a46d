#pragma once
// How many files and sockets the process may hold open at once.

#include <cstdint>
#include <optional>

namespace korvex::platform {

struct descriptor_limit {
  std::uint64_t soft = 0;  // what the process may open now
  std::uint64_t hard = 0;  // how far the soft limit may be raised
};

// Raises the soft limit to the hard one, so that every connection the
// server's cap allows can have its descriptor, and returns the limits in
// force afterwards. Nothing when the system has no such limit (Windows) or
// cannot tell; a failed raise leaves the old soft limit in the result.
std::optional<descriptor_limit> raise_descriptor_limit();

}  // namespace korvex::platform
