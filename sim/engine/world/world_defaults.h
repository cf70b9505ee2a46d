#pragma once
// The built-in world of the simulator, in the world file's format.

#include <nlohmann/json.hpp>

namespace sim {

nlohmann::json default_world_json();

}  // namespace sim
