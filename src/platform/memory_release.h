#pragma once
// How freed memory goes back to the system.

namespace korvex::platform {

// Makes every block of 256 KiB or more a mapping of its own, returned to
// the system as soon as it is freed. Without this the C library raises its
// threshold after the first such block is freed, and buffers that grew for
// one large client message stay in the heap after the connection is gone.
// Call once at start, before threads run. A no-op where the C library has
// no such knob.
void return_large_blocks_to_system();

}  // namespace korvex::platform
