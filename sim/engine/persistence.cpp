#include "engine/persistence.h"

#include "engine/record_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* state_file = "state.json";

template <typename Record>
nlohmann::json list_of(const std::map<ticket_t, Record>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [ticket, record] : records) list.push_back(record);
  return list;
}

template <typename Record>
void read_list(const nlohmann::json& list, std::map<ticket_t, Record>& records) {
  for (const nlohmann::json& item : list) {
    auto record = item.get<Record>();
    records[record.ticket] = record;
  }
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string serialize_state(const trading_state& state) {
  nlohmann::json users = nlohmann::json::array();
  for (const auto& [login, user] : state.users) users.push_back(user);
  nlohmann::json flags = nlohmann::json::object();
  for (const auto& [login, item] : state.flags) flags[std::to_string(login)] = item;
  const nlohmann::json document = {
      {"users", users},
      {"orders", list_of(state.orders)},
      {"positions", list_of(state.positions)},
      {"history_orders", state.history_orders},
      {"deals", state.deals},
      {"next_order", state.next_order},
      {"next_deal", state.next_deal},
      {"flags", flags},
      {"last_rollover_msc", state.last_rollover_msc},
      {"journal_seq", state.journal_seq},
  };
  return document.dump();
}

std::optional<trading_state> load_state(const std::filesystem::path& data_folder) {
  const auto file = data_folder / state_file;
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::ifstream in(file);
  if (!in) fail("cannot read", file);
  try {
    const nlohmann::json document = nlohmann::json::parse(in);
    trading_state state;
    for (const nlohmann::json& item : document.at("users")) {
      auto user = item.get<user_record>();
      state.users[user.login] = user;
    }
    read_list(document.at("orders"), state.orders);
    read_list(document.at("positions"), state.positions);
    state.history_orders = document.at("history_orders").get<std::vector<order_record>>();
    state.deals = document.at("deals").get<std::vector<deal_record>>();
    state.next_order = document.at("next_order").get<ticket_t>();
    state.next_deal = document.at("next_deal").get<ticket_t>();
    for (const auto& [login, item] : document.at("flags").items())
      state.flags[std::stoull(login)] = item.get<margin_flags>();
    state.last_rollover_msc = document.value("last_rollover_msc", std::int64_t{0});
    state.journal_seq = document.value("journal_seq", std::uint64_t{0});
    return state;
  } catch (const std::exception& error) {
    throw std::runtime_error("invalid state " + file.string() + ": " + error.what());
  }
}

void write_file_safely(const std::filesystem::path& file, const std::string& text) {
  const auto temporary = std::filesystem::path(file).concat(".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", temporary);
  // A large file reaches the disk piece by piece as it is written. Left to
  // one flush at the end, its whole content would be queued at once, and the
  // journal's flushes, which the file system orders behind it, would wait
  // for all of it: a snapshot would stall dealing. Each piece is on disk
  // before the next is written, so a journal flush queues behind one piece
  // at most; 128 KiB keeps that wait near a millisecond.
  constexpr std::size_t piece = 128 << 10;
  for (std::size_t written = 0, flushed = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, std::min(piece, text.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("cannot write", temporary);
    }
    written += static_cast<std::size_t>(n);
    // The last, shorter piece goes with the flush below.
    if (written - flushed >= piece) {
      ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      flushed = written;
    }
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("cannot flush", temporary);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot replace", file);
  // The rename itself lives in the folder: flush it too.
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void write_state(const std::filesystem::path& data_folder, const std::string& text) {
  write_file_safely(data_folder / state_file, text);
}

}  // namespace sim
