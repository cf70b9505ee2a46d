#pragma once
// Replacing a small file so that a crash or a power cut leaves either the
// old contents or the new, whole, never a mix or nothing.

#include <filesystem>
#include <string_view>

namespace korvex::platform {

// Writes `contents` to a temporary file beside `path`, flushes it to the
// disk, renames it over `path` and flushes the folder, so the rename itself
// survives. Throws std::system_error saying which step failed; the old file
// is left as it was then.
void replace_file_durably(const std::filesystem::path& path, std::string_view contents);

}  // namespace korvex::platform
