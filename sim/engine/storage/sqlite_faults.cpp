#include "engine/storage/sqlite_faults.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

namespace {

std::atomic<int> write_fault{0};
std::atomic<int> sync_fault{0};
std::atomic<int> read_fault{0};

// The hold on syncs; a sync checks the flag first, so one that nothing
// holds costs no lock.
std::atomic<bool> syncs_held{false};
std::mutex hold_mutex;
std::condition_variable hold_released;
int syncs_waiting = 0;

void wait_while_held() {
  if (!syncs_held) return;
  std::unique_lock lock(hold_mutex);
  ++syncs_waiting;
  hold_released.wait(lock, [] { return !syncs_held; });
  --syncs_waiting;
}

// A file of the VFS: the default VFS's own file follows it in the same
// allocation (szOsFile below makes room for both).
struct fault_file {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Calls the default VFS's file method of the same name.
template <auto method>
struct to_file;
template <typename Result, typename... Args, Result (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
struct to_file<method> {
  static Result call(sqlite3_file* file, Args... args) {
    sqlite3_file* real = reinterpret_cast<fault_file*>(file)->real;
    return (real->pMethods->*method)(real, args...);
  }
};

// Calls the default VFS's method of the same name.
template <auto method>
struct to_vfs;
template <typename Result, typename... Args, Result (*sqlite3_vfs::*method)(sqlite3_vfs*, Args...)>
struct to_vfs<method> {
  static Result call(sqlite3_vfs* vfs, Args... args) {
    sqlite3_vfs* real = real_vfs(vfs);
    return (real->*method)(real, args...);
  }
};

int write_or_fail(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (const int code = write_fault.load()) return code;
  return to_file<&sqlite3_io_methods::xWrite>::call(file, data, amount, offset);
}

int sync_or_fail(sqlite3_file* file, int flags) {
  if (const int code = sync_fault.load()) return code;
  wait_while_held();
  return to_file<&sqlite3_io_methods::xSync>::call(file, flags);
}

int read_or_fail(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  if (const int code = read_fault.load()) return code;
  return to_file<&sqlite3_io_methods::xRead>::call(file, data, amount, offset);
}

// SQLite calls the methods a file's version offers and no others, so a
// file says the version of the default VFS's file beneath it.
constexpr sqlite3_io_methods methods_of(int version) {
  return {version,
          &to_file<&sqlite3_io_methods::xClose>::call,
          &read_or_fail,
          &write_or_fail,
          &to_file<&sqlite3_io_methods::xTruncate>::call,
          &sync_or_fail,
          &to_file<&sqlite3_io_methods::xFileSize>::call,
          &to_file<&sqlite3_io_methods::xLock>::call,
          &to_file<&sqlite3_io_methods::xUnlock>::call,
          &to_file<&sqlite3_io_methods::xCheckReservedLock>::call,
          &to_file<&sqlite3_io_methods::xFileControl>::call,
          &to_file<&sqlite3_io_methods::xSectorSize>::call,
          &to_file<&sqlite3_io_methods::xDeviceCharacteristics>::call,
          &to_file<&sqlite3_io_methods::xShmMap>::call,
          &to_file<&sqlite3_io_methods::xShmLock>::call,
          &to_file<&sqlite3_io_methods::xShmBarrier>::call,
          &to_file<&sqlite3_io_methods::xShmUnmap>::call,
          &to_file<&sqlite3_io_methods::xFetch>::call,
          &to_file<&sqlite3_io_methods::xUnfetch>::call};
}

constexpr std::array<sqlite3_io_methods, 3> file_methods = {methods_of(1), methods_of(2), methods_of(3)};

int open_file(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* wrapper = reinterpret_cast<fault_file*>(file);
  wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
  sqlite3_vfs* real = real_vfs(vfs);
  const int code = real->xOpen(real, name, wrapper->real, flags, out_flags);
  const sqlite3_io_methods* opened = wrapper->real->pMethods;
  if (code != SQLITE_OK && opened) opened->xClose(wrapper->real);
  // No methods tell SQLite that there is nothing to close.
  file->pMethods = code == SQLITE_OK && opened ? &file_methods[std::clamp(opened->iVersion, 1, 3) - 1] : nullptr;
  return code;
}

// Every copy of this code registers a VFS of its own, under a name of its
// own: the simulator library and a test program that loads it each have
// one, and each copy's faults must reach its own databases. The library's
// goes with it when it is unloaded, as SQLite would otherwise call into
// code that is gone.
class registration {
 public:
  registration() : name_("korvex-faults-" + std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    vfs_.iVersion = 2;  // the system-call hooks of version 3 stay the default VFS's own
    vfs_.szOsFile = static_cast<int>(sizeof(fault_file)) + real->szOsFile;
    vfs_.mxPathname = real->mxPathname;
    vfs_.zName = name_.c_str();
    vfs_.pAppData = real;
    vfs_.xOpen = &open_file;
    vfs_.xDelete = &to_vfs<&sqlite3_vfs::xDelete>::call;
    vfs_.xAccess = &to_vfs<&sqlite3_vfs::xAccess>::call;
    vfs_.xFullPathname = &to_vfs<&sqlite3_vfs::xFullPathname>::call;
    vfs_.xDlOpen = &to_vfs<&sqlite3_vfs::xDlOpen>::call;
    vfs_.xDlError = &to_vfs<&sqlite3_vfs::xDlError>::call;
    vfs_.xDlSym = &to_vfs<&sqlite3_vfs::xDlSym>::call;
    vfs_.xDlClose = &to_vfs<&sqlite3_vfs::xDlClose>::call;
    vfs_.xRandomness = &to_vfs<&sqlite3_vfs::xRandomness>::call;
    vfs_.xSleep = &to_vfs<&sqlite3_vfs::xSleep>::call;
    vfs_.xCurrentTime = &to_vfs<&sqlite3_vfs::xCurrentTime>::call;
    vfs_.xGetLastError = &to_vfs<&sqlite3_vfs::xGetLastError>::call;
    vfs_.xCurrentTimeInt64 = &to_vfs<&sqlite3_vfs::xCurrentTimeInt64>::call;
    sqlite3_vfs_register(&vfs_, 0);
  }
  ~registration() { sqlite3_vfs_unregister(&vfs_); }
  registration(const registration&) = delete;
  registration& operator=(const registration&) = delete;

  const char* name() const { return vfs_.zName; }

 private:
  const std::string name_;
  sqlite3_vfs vfs_{};
};

}  // namespace

const char* fault_vfs() {
  static const registration vfs;
  return vfs.name();
}

void set_sqlite_faults(const sqlite_faults& faults) {
  write_fault = faults.write;
  sync_fault = faults.sync;
  read_fault = faults.read;
}

void hold_sqlite_syncs(bool held) {
  {
    std::lock_guard lock(hold_mutex);
    syncs_held = held;
  }
  hold_released.notify_all();
}

int held_sqlite_syncs() {
  std::lock_guard lock(hold_mutex);
  return syncs_waiting;
}

}  // namespace sim
