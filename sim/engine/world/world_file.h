#pragma once
// Reading the world: "<data folder>/world.json" merged over the built-in
// world (objects merge key by key, any other value replaces the default;
// null removes an entry), then turned into a world record.

#include "engine/world/world.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace sim {

// Throws std::runtime_error for an unreadable file or invalid content.
world load_world(const std::filesystem::path& data_folder);
world parse_world(const nlohmann::json& document);

}  // namespace sim
