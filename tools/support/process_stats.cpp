/*
 * Reads another process's thread count and resident memory from /proc/PID/status and its CPU time
 * from /proc/PID/stat; this program's own CPU time comes from getrusage.
 */
#include "support/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/load_program.h"

namespace load {

namespace {

std::string proc_file(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

}  // namespace

process_sample sample_process(pid_t pid) {
  std::ifstream status(proc_file(pid, "status"));
  process_sample taken;
  for (std::string line; std::getline(status, line);) {
    // stol skips the spaces after the label and stops at the unit, so "VmRSS:   5120 kB" gives
    // 5120; a status file that cannot be opened leaves both at zero.
    if (line.rfind("Threads:", 0) == 0) taken.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) taken.rss_kib = std::stol(line.substr(6));
  }
  return taken;
}

long resident_kib(pid_t pid) {
  const long rss = sample_process(pid).rss_kib;
  if (rss == 0) fail("no VmRSS for process " + std::to_string(pid));
  return rss;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat(proc_file(pid, "stat"));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) fail("no CPU times for process " + std::to_string(pid));
  // The command name may hold spaces; the fields after it do not.
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  // State is field 3 of the line; utime and stime are fields 14 and 15.
  for (int index = 3; index < 14; ++index) fields >> field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  // Times are in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace load
