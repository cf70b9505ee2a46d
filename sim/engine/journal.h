#pragma once
// The journal: an append-only log of change sets in the data folder, so an
// operation whose result has been reported survives a crash. Records are
// appended by the dealing path (a copy into a buffer, nothing more) and
// written by the journal's own thread, many at a time: one write and one
// flush to disk (fdatasync) for every record that arrived meanwhile (group
// commit). Whoever must not report a change before it is on disk waits for
// its record with wait_durable; no lock of the caller is held meanwhile.
//
// On disk: files "journal-<first record number>.log", each a run of records
//   u32 payload length, u32 CRC-32 of the rest, u64 record number, payload
// (little endian; the payload is the change set's JSON), then zeros: with
// sync on, the file is zeroed a little ahead of its records (see
// zero_ahead), and a file's records end where only zeros follow. A snapshot of the
// state names the last record it includes; files wholly included in it are
// removed. rotate() starts a new file, so a snapshot's records and the later
// ones never share a file.

#include "engine/changes.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class journal {
 public:
  // New records are numbered after last_seq. With sync off the records are
  // written but never flushed, and reported durable at once (for
  // measurements: a crash of the machine may then lose them).
  journal(std::filesystem::path folder, std::uint64_t last_seq, bool sync);
  ~journal();
  journal(const journal&) = delete;
  journal& operator=(const journal&) = delete;

  // Numbers the set (its seq) and queues it for writing; returns the number.
  std::uint64_t append(std::shared_ptr<change_set> set);
  // Returns once the record is on disk, or the journal has been closed.
  void wait_durable(std::uint64_t seq);
  // Later records go to a new file; returns the number of the last record
  // before them.
  std::uint64_t rotate();
  // Writes and flushes everything queued, then stops; later appends are
  // refused (number 0).
  void close();

 private:
  struct batch {
    std::uint64_t file;  // first record number of the file it goes to
    std::vector<std::shared_ptr<change_set>> sets;
  };

  void run();
  void write(const batch& item);
  // Writes zeros after the open file's records and flushes them, so that
  // the next records overwrite blocks the file already has.
  void zero_ahead();

  const std::filesystem::path folder_;
  const bool sync_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<batch> queue_;
  std::uint64_t last_seq_;
  std::uint64_t durable_;
  std::uint64_t file_;  // the file new records go to
  bool closing_ = false;
  int fd_ = -1;                  // writer thread only
  std::uint64_t open_file_ = 0;  // writer thread only
  std::uint64_t written_ = 0;    // writer thread only: the end of the open file's records
  std::uint64_t zeroed_ = 0;     // writer thread only: the end of its zeroed blocks
  std::thread thread_;
};

// Calls apply for every whole record after after_seq, in order. A file's
// records end where only zeros follow, and the next file must begin with
// the record after them. A torn or damaged record at the end of the last
// file ends the journal there (it was never reported durable); anywhere else
// the journal is damaged and std::runtime_error is thrown. Returns the number of the last record read
// (after_seq when none).
std::uint64_t replay_journal(const std::filesystem::path& folder, std::uint64_t after_seq,
                             const std::function<void(change_set)>& apply);
// Whether the folder holds any journal file.
bool journal_present(const std::filesystem::path& folder);
// Removes the files that begin at or before seq: after rotate() returned
// seq, those hold nothing later.
void remove_journal_through(const std::filesystem::path& folder, std::uint64_t seq);

}  // namespace sim
