#pragma once
// Where the running executable lives, and whether a file is there.

#include <filesystem>

namespace korvex {

// Full path of the running executable, however long; empty when the system
// cannot tell.
std::filesystem::path executable_path();

// True when anything (file, folder, link target) exists under `path`.
bool file_exists(const std::filesystem::path& path) noexcept;

}  // namespace korvex
