/*
 * Replaces a file by writing a sibling ".tmp" copy, flushing it and renaming it over the target.
 * On POSIX a failing step throws std::system_error naming that step, an RAII descriptor closes on
 * every exit, and the folder is flushed too; Windows uses a stream and std::filesystem::rename.
 */
#include "platform/durable_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvex::platform {

#ifdef _WIN32

// There a rename over an existing file replaces it in one step too; the
// flushes are the file system's.
void replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
  auto temporary = path;
  // Appending keeps the copy in the same folder: data.json becomes data.json.tmp.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    // The stream's error state persists, so this one check after close covers a failed open, write
    // or flush.
    if (!out) throw std::system_error(std::make_error_code(std::errc::io_error), "write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

#else

namespace {

[[noreturn]] void fail(const std::string& step) { throw std::system_error(errno, std::generic_category(), step); }

// Closes on every way out.
class descriptor {
 public:
  descriptor(const std::filesystem::path& path, int flags, const char* step) : fd_(::open(path.c_str(), flags, 0600)) {
    if (fd_ < 0) fail(step + (" " + path.string()));
  }
  ~descriptor() { ::close(fd_); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
  auto temporary = path;
  temporary += ".tmp";
  {
    const descriptor out(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, "create");
    // write may take fewer bytes than asked, so the written prefix is dropped and the rest
    // retried; EINTR retries unchanged.
    while (!contents.empty()) {
      const ssize_t written = ::write(out.fd(), contents.data(), contents.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("write " + temporary.string());
      contents.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data reaches the disk before the rename can expose it, and the scope closes the file
    // before the rename.
    if (::fsync(out.fd()) != 0) fail("fsync " + temporary.string());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename to " + path.string());
  // A bare name like data.json has no parent path, so the current folder is the one flushed.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const descriptor parent(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, "open folder");
  if (::fsync(parent.fd()) != 0) fail("fsync " + folder.string());
}

#endif

}  // namespace korvex::platform
