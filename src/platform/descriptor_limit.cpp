/*
 * Lifts the open-file soft limit to the hard limit on POSIX and reports the pair in force; on
 * Windows there is nothing to report.
 */
#include "platform/descriptor_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace korvex::platform {

#ifdef _WIN32

// Sockets are not counted against a per-process descriptor limit there.
std::optional<descriptor_limit> raise_descriptor_limit() { return std::nullopt; }

#else

std::optional<descriptor_limit> raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::nullopt;
  }
  // Raise only when the two differ; if setrlimit fails, limit still holds the old soft value, and
  // that is what gets reported.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return descriptor_limit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

#endif

}  // namespace korvex::platform
