#pragma once
// Where the service looks for the Manager API library.

#include <filesystem>

namespace korvex {

// The library file to load for an executable at `executable`: in the
// executable's folder and then up to four parent folders, each folder tried
// first directly and then in its "libs" subfolder; the first existing file
// wins. Without one, the bare file name, which leaves the search to the
// system's library search order.
std::filesystem::path find_manager_library(const std::filesystem::path& executable);

}  // namespace korvex
