#pragma once
// The trading state on disk: "<data folder>/state.json", written whole to a
// temporary file, flushed to the disk and renamed over the old one, so a
// crash leaves either the old or the new state, never a torn one.

#include "engine/trading_state.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

// Nothing when the folder holds no state; throws std::runtime_error for a
// state file that cannot be read.
std::optional<trading_state> load_state(const std::filesystem::path& data_folder);
std::string serialize_state(const trading_state& state);
// Throws std::runtime_error when the file cannot be written.
void write_state(const std::filesystem::path& data_folder, const std::string& text);
// The same safe write for any file of the data folder.
void write_file_safely(const std::filesystem::path& file, const std::string& text);

}  // namespace sim
