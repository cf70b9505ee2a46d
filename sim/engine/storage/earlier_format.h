#pragma once
// The data folder's earlier format, read once to import it into the database
// (store_import.h): a snapshot of the state with its history, "state.json",
// and a journal of the change sets after it, files
// "journal-<first record number, 20 digits>.log". A journal file is a run of
// records
//   u32 payload length, u32 CRC-32 of the rest, u64 record number, payload
// (little endian; the payload is the change set as JSON), then zeros: the
// writer zeroed a file a little ahead of its records, and a file's records
// end where only zeros follow. A new file began after each snapshot, which
// names the last record it includes.

#include "engine/dealing/changes.h"
#include "engine/dealing/trading_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace sim {

// Everything the engine kept in memory, history included.
struct earlier_state {
  trading_state live;
  std::vector<order_record> history_orders;  // filled and cancelled, oldest first
  std::vector<deal_record> deals;            // oldest first
  std::uint64_t journal_seq = 0;             // the last journal record it includes
};

// The journal's files by their first record number.
std::map<std::uint64_t, std::filesystem::path> journal_files(const std::filesystem::path& folder);
// Every file of the earlier format in the folder, the snapshot first.
std::vector<std::filesystem::path> earlier_files(const std::filesystem::path& folder);

// Nothing when the folder holds no snapshot; throws std::runtime_error for
// one that cannot be read.
std::optional<earlier_state> load_state(const std::filesystem::path& folder);
// Applies a journal record to a state, which then includes it.
void apply(const change_set& set, earlier_state& state);
// Calls apply for every whole record after after_seq, in order. A file's
// records end where only zeros follow, and the next file must begin with
// the record after them. A torn or damaged record at the end of the last
// file ends the journal there (a crash in the middle of a write, never
// reported durable); anywhere else the journal is damaged and
// std::runtime_error is thrown. Returns the number of the last record read
// (after_seq when none).
std::uint64_t replay_journal(const std::filesystem::path& folder, std::uint64_t after_seq,
                             const std::function<void(change_set)>& apply);

}  // namespace sim
