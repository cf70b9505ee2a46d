/*
 * Grows the write-ahead log with zeros, in 256 KiB pwrites that start at its current end, then
 * fdatasyncs it.
 */
#include "engine/storage/log_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace sim {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const char* what) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
}

// Closes the descriptor when it goes out of scope, on throws too; it cannot be copied, so it is
// never closed twice.
class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::size_t chunk = 256 << 10;

}  // namespace

void make_log_room(const std::filesystem::path& database, std::int64_t bytes) {
  std::filesystem::path log = database;
  log += "-wal";
  // Not created here: SQLite makes the log when it opens the database, and
  // a file it did not expect is no business of this.
  const file_descriptor file(::open(log.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return;
    fail(log, "cannot open");
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) fail(log, "cannot read the size of");
  const std::vector<char> zeros(chunk, 0);
  for (off_t at = status.st_size; at < bytes;) {
    // For bytes = 600 KiB from size 0, this writes 256, 256, then 88 KiB.
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, chunk));
    const ssize_t written = ::pwrite(file.get(), zeros.data(), length, at);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes would repeat forever, so it is reported as a full disk.
    if (written == 0) errno = ENOSPC;
    if (written <= 0) fail(log, "cannot write");
    at += written;
  }
  // The sync runs only when something was written.
  if (status.st_size < bytes && ::fdatasync(file.get()) != 0) fail(log, "cannot sync");
}

}  // namespace sim
