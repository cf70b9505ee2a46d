#include "engine/journal.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

constexpr std::size_t header_size = 16;
constexpr std::uint32_t largest_payload = 256u << 20;
constexpr const char* file_prefix = "journal-";
constexpr const char* file_suffix = ".log";
// How far ahead of its records a file is zeroed, and how much is added once
// less than half of that is left. Small, so that zeroing it (a write and a
// flush, a few hundred microseconds on an ordinary disk) is done before the
// next result falls due; the flush also commits the file's new size.
constexpr std::uint64_t zeroed_ahead = 64u << 10;

std::filesystem::path file_of(const std::filesystem::path& folder, std::uint64_t first) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%020llu%s", file_prefix, static_cast<unsigned long long>(first), file_suffix);
  return folder / name;
}

// The journal files of the folder by their first record number.
std::map<std::uint64_t, std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::map<std::uint64_t, std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != std::strlen(file_prefix) + 20 + std::strlen(file_suffix) || !name.starts_with(file_prefix) ||
        !name.ends_with(file_suffix))
      continue;
    files[std::stoull(name.substr(std::strlen(file_prefix), 20))] = entry.path();
  }
  return files;
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(const char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

std::uint32_t checksum(const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

void append_record(std::string& out, std::uint64_t seq, const std::string& payload) {
  std::string body;
  put_le(body, seq, 8);
  body += payload;
  put_le(out, payload.size(), 4);
  put_le(out, checksum(body.data(), body.size()), 4);
  out += body;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

// Writes all of `bytes` at `at`, or where the file stands when no place is
// given; false (errno set) on a failure other than an interruption.
bool write_all(int fd, std::string_view bytes, std::optional<off_t> at) {
  for (std::size_t done = 0; done < bytes.size();) {
    const char* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t n = at ? ::pwrite(fd, from, left, *at + static_cast<off_t>(done)) : ::write(fd, from, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether every byte from `at` on is zero: the zeroed tail of a file, where
// no record was written yet.
bool zeros_from(const std::string& bytes, std::size_t at) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), [](char c) { return c == 0; });
}

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

journal::journal(std::filesystem::path folder, std::uint64_t last_seq, bool sync)
    : folder_(std::move(folder)), sync_(sync), last_seq_(last_seq), durable_(last_seq), file_(last_seq + 1) {
  thread_ = std::thread([this] { run(); });
}

journal::~journal() { close(); }

std::uint64_t journal::append(std::shared_ptr<change_set> set) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return 0;
    seq = set->seq = ++last_seq_;
    if (queue_.empty() || queue_.back().file != file_) queue_.push_back({file_, {}});
    queue_.back().sets.push_back(std::move(set));
  }
  changed_.notify_all();
  return seq;
}

void journal::wait_durable(std::uint64_t seq) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return durable_ >= seq; });
}

std::uint64_t journal::rotate() {
  std::lock_guard lock(mutex_);
  file_ = last_seq_ + 1;
  return last_seq_;
}

void journal::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
  std::lock_guard lock(mutex_);
  durable_ = last_seq_;
  changed_.notify_all();
}

void journal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) break;  // closing with everything written
    std::vector<batch> work;
    work.swap(queue_);
    const std::uint64_t last = work.back().sets.back()->seq;
    lock.unlock();
    try {
      for (const batch& item : work) write(item);
      if (sync_ && fd_ >= 0 && ::fdatasync(fd_) != 0) fail("cannot flush", file_of(folder_, open_file_));
    } catch (const std::exception& error) {
      // Nothing better to do than say so: the results still get delivered,
      // as they were before there was a journal.
      std::fprintf(stderr, "simulator journal: %s\n", error.what());
    }
    lock.lock();
    durable_ = last;
    changed_.notify_all();
    if (sync_ && fd_ >= 0 && queue_.empty() && zeroed_ < written_ + zeroed_ahead / 2) {
      // Once the waiting results are free to go, and only while no records
      // wait (a burst is better served by extending the file as it goes):
      // records written over blocks the file already has leave its size
      // alone, so their fdatasync flushes the data alone, not the file's
      // metadata too.
      lock.unlock();
      zero_ahead();
      lock.lock();
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void journal::write(const batch& item) {
  if (fd_ < 0 || open_file_ != item.file) {
    if (fd_ >= 0) {
      // The old file is complete before the next begins, so only the last
      // file can ever end in a torn record.
      if (sync_) ::fdatasync(fd_);
      ::close(fd_);
    }
    const auto path = file_of(folder_, item.file);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create", path);
    open_file_ = item.file;
    written_ = zeroed_ = 0;
    if (sync_) flush_folder(folder_);  // the new file's name must survive too
  }
  std::string bytes;
  for (const auto& set : item.sets) append_record(bytes, set->seq, encode(*set));
  if (!write_all(fd_, bytes, std::nullopt)) fail("cannot write", file_of(folder_, open_file_));
  written_ += bytes.size();
}

void journal::zero_ahead() {
  static const std::string zeros(zeroed_ahead, '\0');
  const std::uint64_t from = std::max(zeroed_, written_);
  try {
    if (!write_all(fd_, zeros, static_cast<off_t>(from))) fail("cannot extend", file_of(folder_, open_file_));
    if (::fdatasync(fd_) != 0) fail("cannot flush", file_of(folder_, open_file_));
    zeroed_ = from + zeros.size();
  } catch (const std::exception& error) {
    // Records then simply extend the file, as without the zeroed blocks.
    std::fprintf(stderr, "simulator journal: %s\n", error.what());
  }
}

std::uint64_t replay_journal(const std::filesystem::path& folder, std::uint64_t after_seq,
                             const std::function<void(change_set)>& apply) {
  const auto files = files_in(folder);
  std::uint64_t last = after_seq;
  std::uint64_t previous = 0;
  for (auto file = files.begin(); file != files.end(); ++file) {
    const bool last_file = std::next(file) == files.end();
    // A file begins with the record after the previous file's last one: a
    // file that ended early (its records zeroed, say) leaves a gap here.
    if (previous != 0 && file->first != previous + 1)
      throw std::runtime_error("damaged journal " + file->second.string() + ": records missing before it");
    std::ifstream in(file->second, std::ios::binary);
    if (!in) fail("cannot read", file->second);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t left = bytes.size() - at;
      const std::uint64_t size = left >= header_size ? get_le(bytes.data() + at, 4) : 0;
      const bool whole = left >= header_size && size <= largest_payload && size <= left - header_size &&
                         get_le(bytes.data() + at + 4, 4) == checksum(bytes.data() + at + 8, 8 + size);
      const std::uint64_t seq = whole ? get_le(bytes.data() + at + 8, 8) : 0;
      if (!whole && zeros_from(bytes, at)) break;  // the zeroed tail: no more records in this file
      if (!whole || seq <= previous) {
        // A crash in the middle of a write leaves a torn record at the very
        // end of the last file; anything else is damage.
        if (last_file) return last;
        throw std::runtime_error("damaged journal " + file->second.string());
      }
      previous = seq;
      if (seq > after_seq) {
        apply(decode(std::string_view(bytes).substr(at + header_size, size), seq));
        last = seq;
      }
      at += header_size + size;
    }
  }
  return last;
}

bool journal_present(const std::filesystem::path& folder) { return !files_in(folder).empty(); }

void remove_journal_through(const std::filesystem::path& folder, std::uint64_t seq) {
  for (const auto& [first, file] : files_in(folder)) {
    if (first > seq) break;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  flush_folder(folder);
}

}  // namespace sim
