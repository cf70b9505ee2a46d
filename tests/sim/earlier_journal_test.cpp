// The earlier format's journal as the import reads it: every record over
// the zeroed tails of its files, a torn last record dropped, and an earlier
// file whole up to the next.

#include "earlier_format_files.h"
#include "support/sim_loader.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sim::testing {
namespace {

// Records setting one account's balance to from, from + 1, ... to.
std::vector<std::shared_ptr<change_set>> balance_changes(int from, int to) {
  std::vector<std::shared_ptr<change_set>> sets;
  for (int balance = from; balance <= to; ++balance) {
    sets.push_back(std::make_shared<change_set>());
    sets.back()->balances[10001] = balance;
  }
  return sets;
}

// Two files, as a snapshot's start of a new file left them: records 1 to 3
// and 4 to 5, each file zeroed after its records; their paths.
std::vector<std::filesystem::path> two_files(const std::filesystem::path& folder) {
  return {write_journal(folder, 1, balance_changes(1, 3)), write_journal(folder, 4, balance_changes(4, 5))};
}

// The end of a file's records: the zeros after them are its tail (a
// record's JSON ends in '}').
std::size_t records_end(const std::filesystem::path& file) { return file_bytes(file).find_last_not_of('\0') + 1; }

// The payload length in the header of the record at `at`.
std::size_t payload_size(const std::string& bytes, std::size_t at) {
  std::size_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
  return size;
}

struct replayed {
  std::vector<std::uint64_t> seqs;
  std::vector<double> balances;
  std::uint64_t last = 0;
};

replayed replay(const std::filesystem::path& folder, std::uint64_t after_seq) {
  replayed result;
  result.last = replay_journal(folder, after_seq, [&](const change_set& set) {
    result.seqs.push_back(set.seq);
    result.balances.push_back(set.balances.at(10001));
  });
  return result;
}

// Every record is read back in order, the first file's zeros taken for its
// end and not for damage; the records a snapshot includes are skipped.
TEST(sim_earlier_journal, replay_reads_every_record_over_the_zeroed_tails) {
  temp_folder folder;
  two_files(folder.path());

  const replayed all = replay(folder.path(), 0);
  EXPECT_EQ(all.last, 5u);
  EXPECT_EQ(all.seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(all.balances, (std::vector<double>{1, 2, 3, 4, 5}));

  const replayed later = replay(folder.path(), 2);
  EXPECT_EQ(later.last, 5u);
  EXPECT_EQ(later.seqs, (std::vector<std::uint64_t>{3, 4, 5}));
}

// The end of the last file as a crash in the middle of a write leaves it:
// the torn record is dropped, the ones before it stand.
TEST(sim_earlier_journal, a_torn_last_record_is_dropped_and_the_rest_replayed) {
  struct tear {
    const char* name;
    bool garbage;     // bytes of a record that never got written whole
    std::size_t cut;  // bytes cut off the last record
    bool zeroed;      // the cut bytes left as the zeros the file had there, not cut off the file
    std::uint64_t last;
  };
  const tear tears[] = {
      {"half a header", true, 0, false, 5},
      {"record cut short", false, 5, false, 4},
      {"one byte missing", false, 1, false, 4},
      {"record cut short in the zeroed tail", false, 5, true, 4},
  };
  for (const tear& item : tears) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    const auto last = two_files(folder.path()).back();
    const std::size_t end = records_end(last);
    if (item.garbage || item.zeroed) {
      std::fstream out(last, std::ios::in | std::ios::out | std::ios::binary);
      if (item.garbage) {
        out.seekp(static_cast<std::streamoff>(end));
        out << std::string("\x40\x00\x00", 3);
      } else {
        out.seekp(static_cast<std::streamoff>(end - item.cut));
        out << std::string(item.cut, '\0');
      }
    } else {
      std::filesystem::resize_file(last, end - item.cut);
    }

    const replayed kept = replay(folder.path(), 0);
    EXPECT_EQ(kept.last, item.last);
    EXPECT_EQ(kept.seqs.size(), item.last);
  }
}

// Only the last file may end in a torn write. In an earlier file, bytes in
// the zeroed tail are damage, and so is a file that ends early: its last
// records zeroed would otherwise pass for the zeroed tail.
TEST(sim_earlier_journal, an_earlier_file_is_whole_up_to_the_next_one) {
  struct fault {
    const char* name;
    bool last_record_zeroed;  // else a byte written into the zeroed tail
  };
  for (const fault& item : {fault{"a byte in the zeroed tail", false}, fault{"its last records zeroed", true}}) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    const auto first = two_files(folder.path()).front();
    const std::string bytes = file_bytes(first);
    const std::size_t end = records_end(first);
    {
      std::fstream out(first, std::ios::in | std::ios::out | std::ios::binary);
      if (item.last_record_zeroed) {
        // The second record starts after the first's header and payload.
        const std::size_t second = 16 + payload_size(bytes, 0);
        out.seekp(static_cast<std::streamoff>(second));
        out << std::string(end - second, '\0');
      } else {
        out.seekp(static_cast<std::streamoff>(end + 100));
        out.put('\x7f');
      }
    }
    EXPECT_THROW(replay_journal(folder.path(), 0, [](const change_set&) {}), std::runtime_error);
  }
}

}  // namespace
}  // namespace sim::testing
