#pragma once
// Query parameters of the /v1 routes: the repeatable "symbol" list and the
// numbers of a history window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "web/request.h"

namespace api {

using symbol_set = std::unordered_set<std::string>;

// The most "symbol" values one request may carry (counted before repeats
// collapse).
inline constexpr std::size_t max_symbol_count = 512;

// The distinct names among the values, in any order. Throws korvex::exception
// with code 3 for no value or more than max_symbol_count values.
symbol_set symbols_of(const std::vector<std::string>& values);

// Every value of the query key "symbol" (not "symbol[]"), decoded.
symbol_set parse_symbols_param(const web::request& req);

// The text of a number parameter as Boost's lexical_cast reads it: an
// optional sign and decimal digits, nothing else; unsigned types take "-n" as
// its negation modulo 2^bits. A malformed or out-of-range text throws
// boost::bad_lexical_cast; an absent one throws korvex::exception with code 3
// "<name> parameter is required", so that its value is never read.
std::int64_t int64_param(const std::optional<std::string>& text, std::string_view name);
std::uint32_t uint32_param(const std::optional<std::string>& text, std::string_view name);

// The window of a history page: "from", "to" (ms), "offset", "limit".
struct history_window {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
};

// A time range: "from" and "to" (ms).
struct time_range {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Each parameter is the first value of its key; all are required.
history_window parse_history_window(const web::request& req);
time_range parse_time_range(const web::request& req);

}  // namespace api
