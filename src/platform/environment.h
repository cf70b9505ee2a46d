#pragma once
// Read access to the process environment, the same on every OS: a copy of
// all variables taken at the moment of the call, with names and values in
// UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::platform {

struct environment_entry {
  std::string name;
  std::string value;
};

// Every variable of the process at this moment. Each entry is split at its
// first "="; entries with an empty name (Windows keeps per-drive folders as
// "=C:=C:\...") and entries without "=" are left out.
std::vector<environment_entry> environment_snapshot();

// The value of the variable named exactly `name` (letter case matters) in a
// fresh snapshot, or nothing when it is absent.
std::optional<std::string> find_environment_variable(std::string_view name);

}  // namespace korvex::platform
