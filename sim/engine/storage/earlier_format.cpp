/*
 * Reads the data folder's earlier format for import. load_state builds an earlier_state from the
 * snapshot, and apply then folds each journal change set into that state, which then ends at the
 * last record applied. earlier_files lists the snapshot and the journal files together.
 */
#include "engine/storage/earlier_format.h"

#include "engine/record_json.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* snapshot_file = "state.json";

template <typename Record>
void read_list(const nlohmann::json& list, std::map<ticket_t, Record>& records) {
  // Records are keyed by their ticket, so a ticket listed twice keeps its later entry.
  for (const nlohmann::json& item : list) {
    auto record = item.get<Record>();
    records[record.ticket] = record;
  }
}

}  // namespace

std::vector<std::filesystem::path> earlier_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists(folder / snapshot_file)) files.push_back(folder / snapshot_file);
  // journal_files is a map keyed by first record number, so the journal files follow the snapshot
  // oldest first.
  for (const auto& [first, file] : journal_files(folder)) files.push_back(file);
  return files;
}

std::optional<earlier_state> load_state(const std::filesystem::path& folder) {
  const auto file = folder / snapshot_file;
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
  try {
    const nlohmann::json document = nlohmann::json::parse(in);
    earlier_state state;
    trading_state& live = state.live;
    for (const nlohmann::json& item : document.at("users")) {
      auto user = item.get<user_record>();
      live.users[user.login] = user;
    }
    read_list(document.at("orders"), live.orders);
    read_list(document.at("positions"), live.positions);
    state.history_orders = document.at("history_orders").get<std::vector<order_record>>();
    state.deals = document.at("deals").get<std::vector<deal_record>>();
    live.next_order = document.at("next_order").get<ticket_t>();
    live.next_deal = document.at("next_deal").get<ticket_t>();
    // JSON object keys are strings, so each login is parsed back with stoull. A key that is not a
    // number throws, and that is reported as an invalid state.
    for (const auto& [login, item] : document.at("flags").items())
      live.flags[std::stoull(login)] = item.get<margin_flags>();
    // These two fields may be absent from a snapshot; a missing one reads as 0.
    live.last_rollover_msc = document.value("last_rollover_msc", std::int64_t{0});
    state.journal_seq = document.value("journal_seq", std::uint64_t{0});
    return state;
  } catch (const std::exception& error) {
    // Any missing field or parse error is rethrown with the file's name.
    throw std::runtime_error("invalid state " + file.string() + ": " + error.what());
  }
}

void apply(const change_set& set, earlier_state& state) {
  trading_state& live = state.live;
  for (const change& item : set.changes) {
    if (auto* put = std::get_if<order_put>(&item)) {
      live.orders[put->order.ticket] = put->order;
    } else if (auto* done = std::get_if<order_done>(&item)) {
      // An order that is done moves from the live orders to the end of history, which keeps
      // history oldest first.
      live.orders.erase(done->order.ticket);
      state.history_orders.push_back(done->order);
    } else if (auto* position = std::get_if<position_put>(&item)) {
      live.positions[position->position.ticket] = position->position;
    } else if (auto* gone = std::get_if<position_gone>(&item)) {
      live.positions.erase(gone->ticket);
    } else {
      // A change of none of the four kinds above must be deal_added; std::get throws for any
      // other.
      state.deals.push_back(std::get<deal_added>(item).deal);
    }
  }
  for (const auto& [login, balance] : set.balances)
    if (auto user = live.users.find(login); user != live.users.end()) user->second.balance = balance;
  for (const auto& [login, flags] : set.flags) live.flags[login] = flags;
  // These are replaced rather than merged: each set carries their values as they were after it.
  live.next_order = set.next_order;
  live.next_deal = set.next_deal;
  live.last_rollover_msc = set.last_rollover_msc;
  state.journal_seq = set.seq;
}

}  // namespace sim
