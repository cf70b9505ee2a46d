#include "http/query_params.h"

#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "mt5/errors.h"

namespace {

web::request get(const std::string& target) { return web::request(web::method::get, target, {}, ""); }

// The code and message of the korvex::exception that `f` throws.
template <class F>
std::pair<std::uint32_t, std::string> gateway_error_of(F&& f) {
  try {
    f();
  } catch (const korvex::exception& e) {
    return {e.code(), e.what()};
  }
  return {0, "nothing thrown"};
}

TEST(parse_symbols_param, collects_each_symbol_value_once) {
  const struct {
    const char* target;
    api::symbol_set expected;
  } cases[] = {
      {"/v1/ticks/snapshot?symbol=EURUSD", {"EURUSD"}},
      {"/v1/ticks/snapshot?symbol=EURUSD&symbol=GBPUSD", {"EURUSD", "GBPUSD"}},
      {"/v1/ticks/snapshot?symbol=A&symbol=A", {"A"}},
      {"/v1/ticks/snapshot?symbol=", {""}},
      {"/v1/ticks/snapshot?symbol=US%20500&symbol%5B%5D=X&other=Y", {"US 500"}},
      {"/v1/ticks/snapshot?symbol=EUR+USD&symbol=%E2%82%AC", {"EUR USD", "\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::parse_symbols_param(get(c.target)), c.expected) << c.target;
  }
}

std::string repeated_symbols(int count, bool distinct) {
  std::string query;
  for (int i = 0; i < count; ++i) {
    query += (i ? "&symbol=S" : "symbol=S") + (distinct ? std::to_string(i) : std::string());
  }
  return "/v1/ticks/snapshot?" + query;
}

TEST(parse_symbols_param, takes_512_values_and_refuses_more_even_when_all_repeat) {
  EXPECT_EQ(api::parse_symbols_param(get(repeated_symbols(512, true))).size(), 512u);
  EXPECT_EQ(api::parse_symbols_param(get(repeated_symbols(512, false))).size(), 1u);
  for (const bool distinct : {true, false}) {
    EXPECT_EQ(gateway_error_of([&] { api::parse_symbols_param(get(repeated_symbols(513, distinct))); }),
              std::make_pair(3u, std::string("maximum symbol count exceed")));
  }
}

TEST(parse_symbols_param, refuses_a_query_without_the_symbol_key) {
  for (const char* target :
       {"/v1/ticks/snapshot", "/v1/ticks/snapshot?symbol%5B%5D=EURUSD", "/v1/ticks/snapshot?Symbol=EURUSD"}) {
    EXPECT_EQ(gateway_error_of([&] { api::parse_symbols_param(get(target)); }),
              std::make_pair(3u, std::string("symbol parameter is required")))
        << target;
  }
}

// A parsed number, or the text of the bad-cast error.
using number_outcome = std::variant<std::int64_t, std::string>;
const std::string bad_cast = "bad lexical cast: source type value could not be interpreted as target";

template <class Parse>
number_outcome outcome_of(Parse parse, const std::string& text) {
  try {
    return static_cast<std::int64_t>(parse(std::optional<std::string>(text), "x"));
  } catch (const boost::bad_lexical_cast& e) {
    return std::string(e.what());
  }
}

TEST(number_params, read_like_lexical_cast) {
  const struct {
    const char* text;
    number_outcome as_int64;
    number_outcome as_uint32;
  } cases[] = {
      {"5", 5, 5},
      {"+5", 5, 5},
      {"0", 0, 0},
      {"-1", -1, 4294967295},
      {"-4294967295", -4294967295, 1},
      {"4294967295", 4294967295, 4294967295},
      {"4294967296", 4294967296, bad_cast},
      {"9223372036854775807", 9223372036854775807, bad_cast},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), bad_cast},
      {"9223372036854775808", bad_cast, bad_cast},
      {"", bad_cast, bad_cast},
      {"1.5", bad_cast, bad_cast},
      {" 5", bad_cast, bad_cast},
      {"5 ", bad_cast, bad_cast},
      {"1e3", bad_cast, bad_cast},
      {"0x10", bad_cast, bad_cast},
      {"+", bad_cast, bad_cast},
      {"-", bad_cast, bad_cast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(api::int64_param, c.text), c.as_int64) << '"' << c.text << '"';
    EXPECT_EQ(outcome_of(api::uint32_param, c.text), c.as_uint32) << '"' << c.text << '"';
  }
}

TEST(history_window, reads_the_first_value_of_each_key) {
  const auto window = api::parse_history_window(
      get("/v1/deals/history?from=-5&to=%2B1700000000000&offset=-1&limit=10&limit=20&from=7"));
  EXPECT_EQ(window.from, -5);
  EXPECT_EQ(window.to, 1700000000000);
  EXPECT_EQ(window.offset, 4294967295u);
  EXPECT_EQ(window.limit, 10u);
  const auto range = api::parse_time_range(get("/v1/candles/EURUSD/history?from=1&to=2"));
  EXPECT_EQ(range.from, 1);
  EXPECT_EQ(range.to, 2);
}

TEST(history_window, refuses_a_missing_parameter_by_name_before_reading_it) {
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"to=2&offset=0&limit=1", "from parameter is required"},
      {"from=1&offset=0&limit=1", "to parameter is required"},
      {"from=1&to=2&limit=1", "offset parameter is required"},
      {"from=1&to=2&offset=0", "limit parameter is required"},
      {"", "from parameter is required"},
  };
  for (const auto& c : cases) {
    const std::string target = std::string("/v1/orders/history?") + c.query;
    EXPECT_EQ(gateway_error_of([&] { api::parse_history_window(get(target)); }),
              std::make_pair(3u, std::string(c.message)))
        << target;
  }
}

TEST(history_window, a_malformed_value_is_a_bad_cast_even_before_a_missing_one) {
  EXPECT_THROW(api::parse_history_window(get("/v1/orders/history?from=1.5")), boost::bad_lexical_cast);
  EXPECT_THROW(api::parse_time_range(get("/v1/candles/X/history?from=&to=1")), boost::bad_lexical_cast);
}

}  // namespace
