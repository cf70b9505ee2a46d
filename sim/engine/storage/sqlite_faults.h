#pragma once
// The store opens its databases through a SQLite VFS of its own that hands
// everything to SQLite's default one, but can make writes, syncs or reads
// fail on demand: a real disk does not fill up or fail when a test asks it
// to, and the store's answers after such a failure are what matters most.
// Nothing fails unless a test says so.

namespace sim {

// The VFS's name, for sqlite3_open_v2; registered on the first call.
const char* fault_vfs();

// The SQLite error code that every write, sync or read of any file opened
// through the VFS returns from now on instead of doing it; 0: it works.
struct sqlite_faults {
  int write = 0;  // SQLITE_FULL, SQLITE_IOERR_WRITE, ...
  int sync = 0;   // SQLITE_IOERR_FSYNC, ...
  int read = 0;   // SQLITE_IOERR_READ, ...
};
void set_sqlite_faults(const sqlite_faults& faults);

// While held, every sync of a file opened through the VFS waits until the
// hold is released and then syncs, as on a device that stopped answering.
void hold_sqlite_syncs(bool held);
// How many syncs wait for the hold now.
int held_sqlite_syncs();

}  // namespace sim
