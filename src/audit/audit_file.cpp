#include "audit/audit_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "metrics/gateway_metrics.h"
#include "web/log_guard.h"

namespace korvex::audit {
namespace {

using clock = std::chrono::steady_clock;

constexpr auto sync_period = std::chrono::seconds(1);
// How long the writer gathers lines after the first of a batch: a wake-up
// and a write per line would cost a busy gateway a context switch per trade;
// lines reach the file this much later, which no answer waits for.
constexpr auto gathering = std::chrono::milliseconds(2);

// Counted always, logged a line a second at most: a disk that fails fails
// for every line.
void lost(std::size_t lines, const char* why, int error) {
  metrics::audit().lines_lost.add(lines);
  static web::log_throttle cause;
  std::uint64_t held_back = 0;
  if (cause.allow(held_back))
    spdlog::error("audit file: {} line(s) lost: {}: {} ({} such lines held back)", lines, why, std::strerror(error),
                  held_back);
}

// Every byte of `data`, or false with errno set.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

audit_file::audit_file(std::string path, std::size_t max_queued_bytes)
    : path_(std::move(path)), max_queued_bytes_(max_queued_bytes) {
  open_path();
  if (descriptor_ < 0) throw std::runtime_error("cannot open the audit file " + path_ + ": " + std::strerror(errno));
  writer_ = std::thread([this] { run(); });
}

audit_file::~audit_file() {
  {
    const std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void audit_file::append(std::string line) {
  {
    const std::lock_guard<std::mutex> held(lock_);
    if (queued_bytes_ + line.size() <= max_queued_bytes_) {
      queued_bytes_ += line.size();
      queue_.push_back(std::move(line));
      // Only the first line of a batch finds the writer waiting for one.
      if (queue_.size() == 1) wake_.notify_one();
      return;
    }
  }
  lost(1, "the writer is behind (a stalled disk?)", EAGAIN);
}

void audit_file::reopen() {
  {
    const std::lock_guard<std::mutex> held(lock_);
    reopen_asked_ = true;
  }
  wake_.notify_one();
}

void audit_file::flush() {
  std::unique_lock<std::mutex> held(lock_);
  drained_.wait(held, [this] { return queue_.empty() && in_hand_ == 0; });
}

void audit_file::open_path() { descriptor_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); }

void audit_file::run() {
  auto synced_at = clock::now();
  bool unsynced = false;
  std::unique_lock<std::mutex> held(lock_);
  while (true) {
    wake_.wait_for(held, sync_period, [this] { return stopping_ || reopen_asked_ || !queue_.empty(); });
    if (!queue_.empty()) wake_.wait_for(held, gathering, [this] { return stopping_; });
    std::string batch;
    in_hand_ = queue_.size();
    for (std::string& line : queue_) batch.append(line).append(1, '\n');
    queue_.clear();
    queued_bytes_ = 0;
    const bool reopen_first = std::exchange(reopen_asked_, false);
    const bool stop = stopping_;
    held.unlock();

    if (in_hand_ > 0 || reopen_first) write_batch(batch, in_hand_, reopen_first);
    unsynced = unsynced || in_hand_ > 0;
    // A sync a second at most: a sync per line would make every trade wait
    // for the disk's flush, and the page cache already outlives the process.
    if (unsynced && (stop || clock::now() - synced_at >= sync_period)) {
      if (descriptor_ >= 0 && ::fdatasync(descriptor_) != 0) lost(0, "sync failed", errno);
      synced_at = clock::now();
      unsynced = false;
    }

    held.lock();
    in_hand_ = 0;
    drained_.notify_all();
    if (stop && queue_.empty()) return;
  }
}

void audit_file::write_batch(const std::string& batch, std::size_t lines, bool reopen_first) {
  if (reopen_first || descriptor_ < 0) {
    if (descriptor_ >= 0) ::close(descriptor_);
    open_path();
  }
  if (lines == 0) return;
  if (descriptor_ < 0) return lost(lines, "cannot open the file", errno);
  const off_t before = ::lseek(descriptor_, 0, SEEK_END);
  if (write_all(descriptor_, batch.data(), batch.size())) return metrics::audit().lines_written.add(lines);
  const int error = errno;
  // A torn line would stop every reader of the file at it.
  if (before >= 0 && ::ftruncate(descriptor_, before) != 0) {
    lost(lines, "a torn batch could not be cut back", errno);
    return;
  }
  lost(lines, "write failed", error);
}

}  // namespace korvex::audit
