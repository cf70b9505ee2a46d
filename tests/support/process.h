#pragma once
// Runs a program as a child process for a test: its own environment, its
// standard output and error captured, waits bounded by deadlines, and a kill
// on teardown so that no child outlives its test.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvex::test {

using environment_map = std::map<std::string, std::string>;

// The current process's environment, to start a child "as the test runs".
environment_map inherited_environment();

// A program built into the same folder as the running test executable.
std::filesystem::path built_program(std::string_view name);

class process {
 public:
  // Starts `program` (looked up in PATH when it has no "/") with `arguments`
  // and exactly `environment`; standard input is /dev/null. Throws
  // std::runtime_error when the program cannot be started.
  process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const environment_map& environment);
  // Kills the child if it still runs and waits for it.
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // Waits until standard output contains `text`. False when the deadline
  // passes or the output ends first.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);

  void send_signal(int signal) const;
  pid_t pid() const { return pid_; }

  // Waits for the child to end and for its output to be read to the end.
  // The exit code, or 128 + the signal's number when a signal ended it;
  // nothing when the deadline passes first.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

  std::string output() const;
  std::string errors() const;
  // Standard output split into lines, without line ends.
  std::vector<std::string> output_lines() const;

 private:
  struct stream {
    std::string text;
    bool ended = false;
  };
  void read_into(int descriptor, stream& target);
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  stream output_;
  stream errors_;
  std::thread output_reader_;
  std::thread errors_reader_;
};

}  // namespace korvex::test
