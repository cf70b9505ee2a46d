// Starting and stopping the programs a load runs beside it (the service,
// perf).

#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace load {

// Starts arguments[0] (looked up on PATH when it has no slash) with exactly
// `environment`; its stdout and stderr go to `output` when given, so that a
// chatty child neither mixes with the figures nor blocks on a full pipe.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::optional<std::filesystem::path>& output);

// Sends `signal` and waits for the child to end; one that is still there
// after `grace` is killed, so that a hung child never hangs the load.
void stop(pid_t pid, int signal, std::chrono::milliseconds grace = std::chrono::seconds(30));

}  // namespace load
