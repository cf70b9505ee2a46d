/*
 * Reads the /v1 query parameters. symbols_of bounds and deduplicates the "symbol" values. Each
 * number goes through number_param, which refuses an absent value with code 3 before lexical_cast
 * converts it. The history window reuses the time range parser.
 */
#include "http/query_params.h"

#include <boost/lexical_cast.hpp>

#include "mt5/errors.h"

namespace api {
namespace {

// Code 3 is the platform's "Invalid parameters".
constexpr std::uint32_t invalid_parameters = 3;

template <class Number>
Number number_param(const std::optional<std::string>& text, std::string_view name) {
  if (!text) {
    throw korvex::exception(invalid_parameters, std::string(name) + " parameter is required");
  }
  return boost::lexical_cast<Number>(*text);
}

}  // namespace

symbol_set symbols_of(const std::vector<std::string>& values) {
  // Counted before emptiness and before deduplication, so 513 copies of one name are refused even
  // though they make only one symbol.
  if (values.size() > max_symbol_count) {
    throw korvex::exception(invalid_parameters, "maximum symbol count exceed");
  }
  if (values.empty()) {
    throw korvex::exception(invalid_parameters, "symbol parameter is required");
  }
  return symbol_set(values.begin(), values.end());
}

symbol_set parse_symbols_param(const web::request& req) { return symbols_of(req.query_values("symbol")); }

std::int64_t int64_param(const std::optional<std::string>& text, std::string_view name) {
  return number_param<std::int64_t>(text, name);
}

std::uint32_t uint32_param(const std::optional<std::string>& text, std::string_view name) {
  return number_param<std::uint32_t>(text, name);
}

history_window parse_history_window(const web::request& req) {
  const time_range range = parse_time_range(req);
  // A braced list runs its calls left to right, so a request missing several values reports the
  // first absent one of from, to, offset and limit.
  return {range.from, range.to, uint32_param(req.query_value("offset"), "offset"),
          uint32_param(req.query_value("limit"), "limit")};
}

time_range parse_time_range(const web::request& req) {
  const std::int64_t from = int64_param(req.query_value("from"), "from");
  return {from, int64_param(req.query_value("to"), "to")};
}

}  // namespace api
