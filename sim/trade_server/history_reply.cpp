#include "trade_server/history_reply.h"

#include "wire/records_json.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace sim::trade {

namespace {

using nlohmann::json;

constexpr std::string_view opening = R"({"code":0,"data":[)";
constexpr std::string_view closing = "]}";

// Appends the window's records to the frame, reading them a slice at a
// time; false as soon as the frame, closed, would be longer than `limit`
// bytes.
template <typename Record, typename Read>
bool append_records(std::string& frame, std::size_t limit, const history_window& window, std::uint32_t slice,
                    Read read) {
  const std::uint64_t wanted = window.total == 0 ? std::numeric_limits<std::uint64_t>::max() : window.total;
  std::uint64_t taken = 0;
  while (taken < wanted) {
    const std::uint64_t offset = window.offset + taken;
    // Reads name offsets below 2^32: a reply ends there.
    if (offset > std::numeric_limits<std::uint32_t>::max()) break;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slice, wanted - taken));
    const std::vector<Record> records = read(static_cast<std::uint32_t>(offset), count);
    for (const Record& record : records) {
      const std::string text = json(record).dump(-1, ' ', false, json::error_handler_t::replace);
      const std::string_view separator = taken > 0 ? "," : "";
      // Checked before the text is added, so the frame never outgrows the
      // room it has (a string that grows moves to twice its size).
      if (frame.size() + separator.size() + text.size() + closing.size() > limit) return false;
      frame += separator;
      frame += text;
      ++taken;
    }
    if (records.size() < count) break;
  }
  frame += closing;
  return true;
}

}  // namespace

std::string history_reply(server& engine, std::uint32_t id, history_kind kind, const history_window& window,
                          const history_bounds& bounds) {
  // The length field does not count itself.
  const std::size_t limit = bounds.frame + 4;
  std::string frame = wire::open_frame(wire::frame_type::reply, id);
  // Room for the largest reply at once: the text is never copied on the
  // way to the bound, so a refused reply has held the bound at most.
  frame.reserve(limit);
  frame += opening;
  const bool fits = kind == history_kind::orders
                        ? append_records<order_record>(frame, limit, window, bounds.slice,
                                                       [&](std::uint32_t offset, std::uint32_t count) {
                                                         return engine.history_orders(window.login, window.from,
                                                                                      window.to, offset, count);
                                                       })
                        : append_records<deal_record>(
                              frame, limit, window, bounds.slice, [&](std::uint32_t offset, std::uint32_t count) {
                                return engine.history_deals(window.login, window.from, window.to, offset, count);
                              });
  if (!fits) return wire::encode(wire::frame_type::reply, id, {{"code", MT_RET_ERR_DATA}});
  wire::seal_frame(frame);
  // A short page gives back the room it did not use.
  if (frame.size() < frame.capacity() / 2) frame.shrink_to_fit();
  return frame;
}

}  // namespace sim::trade
