#pragma once
// Timed waits that end on time. Linux lets a sleeping thread's wake-up come
// up to its timer slack late (50 µs by default) so that wake-ups can be
// batched; a thread whose timed wait is a promised delay asks for less.

namespace sim {

// Makes the calling thread's timed waits end within about a microsecond of
// their time; does nothing where the system has no such setting.
void use_precise_timers();

}  // namespace sim
