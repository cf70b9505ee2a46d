// What /proc tells of a process: its threads, resident memory and CPU time.

#pragma once

#include <sys/types.h>

namespace load {

struct process_sample {
  long threads = 0;
  long rss_kib = 0;
};

// Threads and VmRSS of `pid`; zeros once the process is gone, so that a
// sampler running beside a load never throws from its thread.
process_sample sample_process(pid_t pid);

// VmRSS of `pid` in KiB; fails when the process is not there, so that a
// wrong pid is not measured as zero memory.
long resident_kib(pid_t pid);

// User and system CPU time of `pid` so far, in seconds.
double cpu_seconds(pid_t pid);

// User and system CPU time of this program so far, in seconds.
double own_cpu_seconds();

}  // namespace load
