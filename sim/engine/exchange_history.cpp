// Pages of an account's order and deal history by time.

#include "engine/exchange.h"

namespace sim {

namespace {

// Records of the login whose time in seconds lies in [from, to], after
// skipping offset of them; total 0 means no limit.
template <typename Record, typename Time>
std::vector<Record> page(const std::vector<Record>& records, std::uint64_t login, std::int64_t from, std::int64_t to,
                         std::uint32_t offset, std::uint32_t total, Time time_msc) {
  std::vector<Record> result;
  std::uint32_t skipped = 0;
  for (const Record& record : records) {
    const std::int64_t time = time_msc(record) / 1000;
    if (record.login != login || time < from || time > to) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    if (total != 0 && result.size() >= total) break;
    result.push_back(record);
  }
  return result;
}

}  // namespace

std::vector<order_record> exchange::history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                   std::uint32_t offset, std::uint32_t total) const {
  return page(state_.history_orders, login, from, to, offset, total,
              [](const order_record& order) { return order.time_done_msc; });
}

std::vector<deal_record> exchange::history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                 std::uint32_t offset, std::uint32_t total) const {
  return page(state_.deals, login, from, to, offset, total, [](const deal_record& deal) { return deal.time_msc; });
}

}  // namespace sim
