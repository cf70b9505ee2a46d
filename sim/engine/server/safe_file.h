#pragma once
// A file of the data folder replaced whole: written to a temporary file,
// flushed to the disk and renamed over the old one, so a reader, or the
// folder after a crash, has either the old or the new content, never a part.

#include <filesystem>
#include <string>

namespace sim {

// Throws std::runtime_error when the file cannot be written.
void write_file_safely(const std::filesystem::path& file, const std::string& text);

}  // namespace sim
