#pragma once
// An append-only file of one line per event, written by a thread of its
// own so that a slow, full or frozen disk never holds up the threads that
// hand lines in: append() only queues. A line is on its way before the
// caller goes on (the trading routes hand theirs in before the answer is
// released); the writer writes it within milliseconds, in batches, with no
// sync per line, and syncs at most once a second, so a gateway that dies
// loses only what was queued, and a machine that dies at most the last
// second.
//
// A line that cannot be written (queue full because the disk stalls, or a
// write that fails) is dropped and counted; a batch that was written only
// in part is cut back, so the file never holds half a line. reopen() has
// the writer close and open the path again before its next write: after a
// rename (logrotate without copytruncate) the lines go to a new file at
// the same path.
//
// States of the writer: waiting (queue empty), writing (a batch taken out
// of the queue, written outside the lock), stopping (destructor: the queue
// is written out, then the thread ends). One lock guards the queue and the
// reopen flag; the file is only touched by the writer thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace korvex::audit {

class audit_file {
 public:
  // Opens (or creates, readable by its owner only) `path` for appending;
  // throws std::runtime_error when it cannot. At most `max_queued_bytes`
  // of lines wait for the writer.
  explicit audit_file(std::string path, std::size_t max_queued_bytes = 16 << 20);
  // Writes out what is queued, then closes.
  ~audit_file();
  audit_file(const audit_file&) = delete;
  audit_file& operator=(const audit_file&) = delete;

  // Queues `line` (without its newline); never waits for the disk.
  void append(std::string line);
  // The writer opens the path afresh before its next write.
  void reopen();
  // Waits until everything queued before the call has been written or
  // given up, so that a reader of the file finds it there.
  void flush();

 private:
  void run();
  // On the writer thread: writes `batch`, reopening first when asked.
  void write_batch(const std::string& batch, std::size_t lines, bool reopen_first);
  void open_path();

  const std::string path_;
  const std::size_t max_queued_bytes_;
  int descriptor_ = -1;

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  // Lines taken by the writer and not yet written or given up.
  std::size_t in_hand_ = 0;
  bool reopen_asked_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace korvex::audit
