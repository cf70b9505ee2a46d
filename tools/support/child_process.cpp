/*
 * Starts helper programs with posix_spawnp and a chosen environment, optionally sending both
 * output streams into one file, and stops them with a signal and a bounded wait that ends in
 * SIGKILL; a failure to start goes through fail, so it throws.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "support/load_program.h"

namespace load {

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::optional<std::filesystem::path>& output) {
  // posix_spawnp takes null-terminated char* arrays; the pointers borrow from the strings, which
  // outlive the call.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& setting : environment) envp.push_back(const_cast<char*>(setting.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (output) {
    posix_spawn_file_actions_addopen(&files, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Makes stderr a copy of the file just opened as stdout, so both land in one log.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) fail("cannot start " + arguments[0]);
  return pid;
}

void stop(pid_t pid, int signal, std::chrono::milliseconds grace) {
  ::kill(pid, signal);
  const auto until = std::chrono::steady_clock::now() + grace;
  int status = 0;
  // Polls every 10 ms; a waitpid error also ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace load
