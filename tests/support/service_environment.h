#pragma once
// The one place that knows what the korvex service needs to start well, so
// that every test which runs the service changes with it.

#include <cstdint>
#include <filesystem>

#include "process.h"

namespace korvex::test {

// Every setting for a start that succeeds and serves plain HTTP on
// 127.0.0.1:`port`, with `data_folder` as the trade-server data folder.
// Nothing is inherited from the test's own environment.
environment_map good_start_environment(std::uint16_t port, const std::filesystem::path& data_folder);

}  // namespace korvex::test
