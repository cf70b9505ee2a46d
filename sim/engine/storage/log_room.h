#pragma once
// The write-ahead log's file written out to its full size before the first
// commit, so that no commit extends it.
//
// A commit's frames that end past the file's end make its sync write the
// file's new size too: on ext4 a journal commit, two more writes waited for
// before the disk's cache flush, on every such commit until the log has
// grown to its limit. Blocks the file already has (written, not merely
// reserved: an unwritten extent needs the journal on its first write as
// well) are overwritten with one write each.
//
// Zeros after the log's last frame are not part of the log: SQLite reads
// frames from the start until the first whose salts or checksum do not
// follow the header's (a zero frame never does: its page number is 0), and
// a log whose header is not one (zeros) reads as empty. When the log starts
// again, SQLite writes a new header and frames over the start of the file.

#include <cstdint>
#include <filesystem>

namespace sim {

// Extends "<database>-wal" with zeros, written and synced, until it holds
// bytes; never writes below its current end, so the frames a crash left
// there stay as they were. Nothing when the file is not there or already
// that long. The caller makes sure that no connection writes the log
// meanwhile. Throws std::system_error when a write or the sync fails (what
// was written is then zeros past the log's end, harmless).
void make_log_room(const std::filesystem::path& database, std::int64_t bytes);

}  // namespace sim
