#pragma once
// The manager interface's backend in embedded mode: the engine in this
// process, on the world of the data folder.

#include "adapter/trade_backend.h"

#include <filesystem>
#include <memory>

namespace sim {

// Throws std::runtime_error for an invalid world.
std::unique_ptr<trade_backend> make_embedded_backend(const std::filesystem::path& data_folder,
                                                     notifications::receiver receiver);

}  // namespace sim
