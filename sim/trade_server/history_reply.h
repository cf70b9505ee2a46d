#pragma once
// A history read's reply, written straight into its frame a slice of
// records at a time, so that building it never holds much more than the
// frame's bound: a window whose reply would not fit is refused with code 4
// as soon as its text passes the bound, rather than once every record of it
// was read, turned into a document and encoded (a login's whole history,
// when the call asks for all of it).

#include "engine/server/server.h"
#include "wire/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::trade {

enum class history_kind { orders, deals };

// A login's records whose time in seconds lies in [from, to], oldest first,
// after skipping offset of them; at most total, all when it is 0.
struct history_window {
  std::uint64_t login = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::uint32_t offset = 0;
  std::uint32_t total = 0;
};

struct history_bounds {
  std::size_t frame = wire::max_frame_size;  // as a frame's length counts it: type, id and payload
  std::uint32_t slice = 4096;                // records read from the database at a time, 1 or more
};

// The reply frame of call `id`: {"code": 0, "data": [records]}, or
// {"code": 4} when that would pass bounds.frame.
std::string history_reply(server& engine, std::uint32_t id, history_kind kind, const history_window& window,
                          const history_bounds& bounds = {});

}  // namespace sim::trade
