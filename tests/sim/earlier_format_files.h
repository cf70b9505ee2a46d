#pragma once
// The data folder's earlier format as its writer left it (the layout is in
// engine/storage/earlier_format.h), for the tests of its import, which only reads
// it; and a folder's files as tests look at them on disk.

#include "engine/record_json.h"
#include "engine/storage/earlier_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace sim::testing {

// Every file of the folder named as a journal file, imported ones too,
// oldest first.
inline std::vector<std::filesystem::path> all_journal_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("journal-")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The document of "state.json" for a state.
inline nlohmann::json snapshot_of(const earlier_state& state) {
  const trading_state& live = state.live;
  nlohmann::json users = nlohmann::json::array();
  for (const auto& [login, user] : live.users) users.push_back(user);
  nlohmann::json orders = nlohmann::json::array();
  for (const auto& [ticket, order] : live.orders) orders.push_back(order);
  nlohmann::json positions = nlohmann::json::array();
  for (const auto& [ticket, position] : live.positions) positions.push_back(position);
  nlohmann::json flags = nlohmann::json::object();
  for (const auto& [login, item] : live.flags) flags[std::to_string(login)] = item;
  return {{"users", users},
          {"orders", orders},
          {"positions", positions},
          {"history_orders", state.history_orders},
          {"deals", state.deals},
          {"next_order", live.next_order},
          {"next_deal", live.next_deal},
          {"flags", flags},
          {"last_rollover_msc", live.last_rollover_msc},
          {"journal_seq", state.journal_seq}};
}

inline void write_snapshot(const std::filesystem::path& folder, const nlohmann::json& document) {
  std::ofstream(folder / "state.json") << document.dump();
}

// A change set as the payload of its journal record.
inline std::string payload_of(const change_set& set) {
  nlohmann::json changes = nlohmann::json::array();
  for (const change& item : set.changes) {
    if (auto* put = std::get_if<order_put>(&item))
      changes.push_back({{"order_put", put->order}});
    else if (auto* done = std::get_if<order_done>(&item))
      changes.push_back({{"order_done", done->order}});
    else if (auto* position = std::get_if<position_put>(&item))
      changes.push_back({{"position_put", position->position}});
    else if (auto* gone = std::get_if<position_gone>(&item))
      changes.push_back({{"position_gone", gone->ticket}});
    else
      changes.push_back({{"deal", std::get<deal_added>(item).deal}});
  }
  nlohmann::json balances = nlohmann::json::object();
  for (const auto& [login, balance] : set.balances) balances[std::to_string(login)] = balance;
  nlohmann::json flags = nlohmann::json::object();
  for (const auto& [login, item] : set.flags) flags[std::to_string(login)] = item;
  return nlohmann::json{
      {"changes", changes},           {"balances", balances},       {"flags", flags},
      {"next_order", set.next_order}, {"next_deal", set.next_deal}, {"last_rollover_msc", set.last_rollover_msc}}
      .dump();
}

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A journal file of the sets, numbered from first on, and zeroed_tail zeros
// after them, as its writer zeroed a file ahead of its records; its path.
inline std::filesystem::path write_journal(const std::filesystem::path& folder, std::uint64_t first,
                                           const std::vector<std::shared_ptr<change_set>>& sets,
                                           std::size_t zeroed_tail = 64 << 10) {
  std::string bytes;
  std::uint64_t seq = first;
  for (const auto& set : sets) {
    std::string body;
    put_le(body, seq++, 8);
    body += payload_of(*set);
    put_le(bytes, body.size() - 8, 4);
    put_le(bytes,
           crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())), 4);
    bytes += body;
  }
  bytes.append(zeroed_tail, '\0');
  char name[64];
  std::snprintf(name, sizeof name, "journal-%020llu.log", static_cast<unsigned long long>(first));
  std::ofstream(folder / name, std::ios::binary) << bytes;
  return folder / name;
}

}  // namespace sim::testing
