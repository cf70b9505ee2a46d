/*
 * Starts a child with posix_spawnp and feeds its standard output and error through two pipes to
 * two reader threads. These append to shared buffers under the mutex and notify the condition
 * variable, on which the waits block with a deadline. The end of the child is found by polling
 * waitpid, and its exit code is kept once reaped, so the destructor kills and reaps only a child
 * not yet seen to end. A reader stops at end of file, which comes only once the child and every
 * copy of that write end are closed.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "wait_until.h"

namespace korvex::test {
namespace {

// Both ends close on exec: the child's copies are made by dup2, which
// clears the flag, so no other child inherits them by accident.
std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string{"pipe2: "} + std::strerror(errno));
  }
  return ends;
}

// The pointers point into texts, which must outlive the result and not be resized; the final null
// is what exec expects as the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

environment_map inherited_environment() {
  environment_map environment;
  // Entries without '=' are skipped; if a name is repeated, emplace keeps the first.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return environment;
}

std::filesystem::path built_program(std::string_view name) {
  // /proc/self/exe names the running executable on Linux, and its folder holds the other built
  // programs.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

process::process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const environment_map& environment) {
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp_texts;
  for (const auto& [name, value] : environment) {
    envp_texts.push_back(name + "=" + value);
  }
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(envp_texts);

  const auto output_pipe = make_pipe();
  const auto errors_pipe = make_pipe();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, errors_pipe[1], STDERR_FILENO);
  const int failure = ::posix_spawnp(&pid_, argv_texts.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output_pipe[1]);
  ::close(errors_pipe[1]);
  // No reader thread exists yet, so the read ends must be closed here.
  if (failure != 0) {
    ::close(output_pipe[0]);
    ::close(errors_pipe[0]);
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(failure));
  }
  // The threads start only after a successful spawn, and the destructor joins them.
  output_reader_ = std::thread{[this, fd = output_pipe[0]] { read_into(fd, output_); }};
  errors_reader_ = std::thread{[this, fd = errors_pipe[0]] { read_into(fd, errors_); }};
}

process::~process() {
  // exit_code_ is set only by reap, so a child already waited for is not signalled again.
  if (!exit_code_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  // The readers end once every writer of the pipes is gone.
  output_reader_.join();
  errors_reader_.join();
}

void process::read_into(int descriptor, stream& target) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto count = ::read(descriptor, buffer.data(), buffer.size());
    // An interrupted read is retried; any other error, like end of file, marks the stream ended so
    // that waiters stop.
    if (count < 0 && errno == EINTR) {
      continue;
    }
    const std::lock_guard lock{mutex_};
    if (count <= 0) {
      target.ended = true;
      changed_.notify_all();
      break;
    }
    target.text.append(buffer.data(), static_cast<std::size_t>(count));
    changed_.notify_all();
  }
  ::close(descriptor);
}

bool process::reap(bool block) {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) {
    return false;
  }
  // For example, a child ended by SIGKILL (signal 9) gets 137.
  exit_code_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

bool process::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock{mutex_};
  // The predicate also stops at the end of output, so a child that exits without printing the text
  // ends the wait early; the trailing find then gives false.
  return changed_.wait_for(lock, timeout, [&] {
    return output_.text.find(text) != std::string::npos || output_.ended;
  }) && output_.text.find(text) != std::string::npos;
}

void process::send_signal(int signal) const {
  if (!exit_code_) {
    ::kill(pid_, signal);
  }
}

std::optional<int> process::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reaping is polled without blocking, up to the timeout; the output wait below uses the same
  // deadline, so the whole call stays within timeout.
  if (!exit_code_ && !wait_until([this] { return reap(false); }, timeout)) {
    return std::nullopt;
  }
  std::unique_lock lock{mutex_};
  // The exit code is returned only after both pipes reached end of file, so output() then holds
  // all the child wrote.
  if (!changed_.wait_until(lock, deadline, [&] { return output_.ended && errors_.ended; })) {
    return std::nullopt;
  }
  return exit_code_;
}

std::string process::output() const {
  const std::lock_guard lock{mutex_};
  return output_.text;
}

std::string process::errors() const {
  const std::lock_guard lock{mutex_};
  return errors_.text;
}

std::vector<std::string> process::output_lines() const {
  std::istringstream text{output()};
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    // Strips the carriage return of CRLF line ends; getline still yields a last line that has no
    // newline.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace korvex::test
