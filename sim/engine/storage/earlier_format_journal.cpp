/*
 * Reads the earlier format's journal: files named "journal-" plus a 20-digit number plus ".log",
 * each a run of records with a 16-byte header (payload size, CRC-32, seq) and a JSON payload.
 * journal_files keys the files by that number, so replay_journal visits them in ascending order.
 * It checks each record's header and CRC, requires seqs to rise strictly across all files, and
 * decodes and passes to the callback only the records past after_seq. A torn or out-of-order
 * record ends replay quietly only in the last file; anywhere else it throws.
 */
#include "engine/storage/earlier_format.h"

#include "engine/record_json.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim {

namespace {

// Header layout: bytes 0-3 payload size, 4-7 CRC-32, 8-15 seq, all little-endian.
constexpr std::size_t header_size = 16;
// 256 MiB; a larger size field marks the record as not whole rather than being trusted.
constexpr std::uint32_t largest_payload = 256u << 20;
constexpr std::string_view file_prefix = "journal-";
constexpr std::string_view file_suffix = ".log";
// Twenty digits hold any std::uint64_t in decimal; a matching name is 8 + 20 + 4 = 32 characters
// long.
constexpr std::size_t number_digits = 20;

// Little-endian: the bytes 10 00 00 00 give 16.
std::uint64_t get_le(const char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// zlib's CRC-32, starting from the value crc32 returns for no data.
std::uint32_t checksum(const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// Whether every byte from `at` on is zero: the zeroed tail of a file, where
// no record was written yet.
bool zeros_from(const std::string& bytes, std::size_t at) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), [](char c) { return c == 0; });
}

// A change is a one-member object whose key selects the kind, for example {"position_gone": 5}.
change change_of(const nlohmann::json& item) {
  if (!item.is_object() || item.size() != 1) throw std::runtime_error("a change is an object of one member");
  const std::string& kind = item.begin().key();
  const nlohmann::json& value = item.begin().value();
  if (kind == "order_put") return order_put{value.get<order_record>()};
  if (kind == "order_done") return order_done{value.get<order_record>()};
  if (kind == "position_put") return position_put{value.get<position_record>()};
  if (kind == "position_gone") return position_gone{value.get<ticket_t>()};
  if (kind == "deal") return deal_added{value.get<deal_record>()};
  throw std::runtime_error("unknown change " + kind);
}

// The change set of a record's payload; throws std::runtime_error for one
// that is not a change set.
change_set decode(std::string_view payload, std::uint64_t seq) {
  try {
    const nlohmann::json document = nlohmann::json::parse(payload);
    change_set set;
    set.seq = seq;
    // Balances and flags are keyed by the login written as a decimal string.
    for (const nlohmann::json& item : document.at("changes")) set.changes.push_back(change_of(item));
    for (const auto& [login, balance] : document.at("balances").items())
      set.balances[std::stoull(login)] = balance.get<double>();
    for (const auto& [login, item] : document.at("flags").items())
      set.flags[std::stoull(login)] = item.get<margin_flags>();
    set.next_order = document.at("next_order").get<ticket_t>();
    set.next_deal = document.at("next_deal").get<ticket_t>();
    set.last_rollover_msc = document.at("last_rollover_msc").get<std::int64_t>();
    return set;
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("invalid journal record: ") + error.what());
  }
}

}  // namespace

std::map<std::uint64_t, std::filesystem::path> journal_files(const std::filesystem::path& folder) {
  std::map<std::uint64_t, std::filesystem::path> files;
  std::error_code error;
  // With an error_code, a folder that cannot be listed yields no entries, so replay then applies
  // nothing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != file_prefix.size() + number_digits + file_suffix.size() || !name.starts_with(file_prefix) ||
        !name.ends_with(file_suffix))
      continue;
    // The std::map keeps the files in ascending order of the number in their names.
    files[std::stoull(name.substr(file_prefix.size(), number_digits))] = entry.path();
  }
  return files;
}

std::uint64_t replay_journal(const std::filesystem::path& folder, std::uint64_t after_seq,
                             const std::function<void(change_set)>& apply) {
  const auto files = journal_files(folder);
  std::uint64_t last = after_seq;
  // 0 means no record has been seen yet; every seq must exceed the last one, across files too.
  std::uint64_t previous = 0;
  for (auto file = files.begin(); file != files.end(); ++file) {
    const bool last_file = std::next(file) == files.end();
    // A file begins with the record after the previous file's last one: a
    // file that ended early (its records zeroed, say) leaves a gap here.
    if (previous != 0 && file->first != previous + 1)
      throw std::runtime_error("damaged journal " + file->second.string() + ": records missing before it");
    std::ifstream in(file->second, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file->second.string() + ": " + std::strerror(errno));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t left = bytes.size() - at;
      const std::uint64_t size = left >= header_size ? get_le(bytes.data() + at, 4) : 0;
      // The size check against left keeps the read inside the file: with left = 20 and size = 8,
      // the 24 bytes needed do not fit. The CRC covers the seq and the payload together.
      const bool whole = left >= header_size && size <= largest_payload && size <= left - header_size &&
                         get_le(bytes.data() + at + 4, 4) == checksum(bytes.data() + at + 8, 8 + size);
      const std::uint64_t seq = whole ? get_le(bytes.data() + at + 8, 8) : 0;
      if (!whole && zeros_from(bytes, at)) break;  // the zeroed tail: no more records in this file
      // A seq at or below the previous one is a duplicate or out of order, and is treated like a
      // torn record.
      if (!whole || seq <= previous) {
        // A crash in the middle of a write leaves a torn record at the very
        // end of the last file; anything else is damage.
        if (last_file) return last;
        throw std::runtime_error("damaged journal " + file->second.string());
      }
      previous = seq;
      // Records up to after_seq are already in the snapshot; they are still checked for order but
      // not applied.
      if (seq > after_seq) {
        apply(decode(std::string_view(bytes).substr(at + header_size, size), seq));
        last = seq;
      }
      at += header_size + size;
    }
  }
  // The last seq applied, or after_seq when none was.
  return last;
}

}  // namespace sim
