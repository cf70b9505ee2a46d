// The journal's files on their own: zeroed ahead of their records, and read
// back to their last record whatever the zeroed tail after it.

#include "engine/journal.h"
#include "journal_files.h"
#include "support/sim_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace sim::testing {
namespace {

std::shared_ptr<change_set> balance_change(std::uint64_t login, double balance) {
  auto set = std::make_shared<change_set>();
  set->balances[login] = balance;
  return set;
}

// The payload length in the header of the record at `at`.
std::size_t payload_size(const std::string& bytes, std::size_t at) {
  std::size_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
  return size;
}

// Two files, as a snapshot's rotation leaves them: both end in zeros after
// their records, the first in front of the second, and every record is read
// back in order, the first file's zeros taken for its end and not for damage.
TEST(sim_journal, replay_reads_every_record_over_the_zeroed_tails) {
  temp_folder folder;
  {
    journal log(folder.path(), 0, true);
    for (int i = 1; i <= 3; ++i) log.wait_durable(log.append(balance_change(10001, i)));
    EXPECT_EQ(log.rotate(), 3u);
    for (int i = 4; i <= 5; ++i) log.wait_durable(log.append(balance_change(10001, i)));
    log.close();
  }

  const auto files = journal_files(folder.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    const std::string bytes = file_bytes(file);
    const auto last_record_byte = bytes.find_last_not_of('\0');
    ASSERT_NE(last_record_byte, std::string::npos) << file;
    EXPECT_GT(bytes.size(), last_record_byte + 1) << "no zeroed tail in " << file;
  }

  std::vector<std::uint64_t> seqs;
  std::vector<double> balances;
  EXPECT_EQ(replay_journal(folder.path(), 0,
                           [&](const change_set& set) {
                             seqs.push_back(set.seq);
                             balances.push_back(set.balances.at(10001));
                           }),
            5u);
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(balances, (std::vector<double>{1, 2, 3, 4, 5}));
}

// Only the last file may end in a torn write. In an earlier file, bytes in
// the zeroed tail are damage, and so is a file that ends early: its last
// record zeroed would otherwise pass for the zeroed tail.
TEST(sim_journal, an_earlier_file_is_whole_up_to_the_next_one) {
  struct fault {
    const char* name;
    bool last_record_zeroed;  // else a byte written into the zeroed tail
  };
  for (const fault& item : {fault{"a byte in the zeroed tail", false}, fault{"the last record zeroed", true}}) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    {
      journal log(folder.path(), 0, true);
      for (int i = 1; i <= 2; ++i) log.wait_durable(log.append(balance_change(10001, i)));
      log.rotate();
      log.wait_durable(log.append(balance_change(10001, 3)));
      log.close();
    }
    const auto first = journal_files(folder.path()).front();
    const std::string bytes = file_bytes(first);
    const auto records_end = bytes.find_last_not_of('\0') + 1;
    {
      std::fstream out(first, std::ios::in | std::ios::out | std::ios::binary);
      if (item.last_record_zeroed) {
        // The second record starts after the first's header and payload.
        const std::size_t second = 16 + payload_size(bytes, 0);
        out.seekp(static_cast<std::streamoff>(second));
        out << std::string(records_end - second, '\0');
      } else {
        out.seekp(static_cast<std::streamoff>(records_end + 100));
        out.put('\x7f');
      }
    }
    EXPECT_THROW(replay_journal(folder.path(), 0, [](const change_set&) {}), std::runtime_error);
  }
}

}  // namespace
}  // namespace sim::testing
