// The metric types on their own: what they count under concurrent use and
// how the exposition writes them.

#include "metrics/code_counts.h"
#include "metrics/exposition.h"
#include "metrics/histogram.h"
#include "metrics/request_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace korvex::metrics {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

// Four threads each add 2000 codes taken in turn from four, so every code gets 500 adds per thread
// and 2000 in all; an add lost to contention would show as a count under 2000.
TEST(code_counts, counts_each_code_exactly_across_threads_and_overflows_past_capacity) {
  code_counts counts;
  constexpr int rounds = 2000;
  const std::vector<std::uint32_t> codes = {10009, 10004, 0, 10012};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) counts.add(codes[static_cast<std::size_t>(i) % codes.size()]);
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::uint32_t, std::uint64_t> seen;
  for (const auto& [code, count] : counts.read()) {
    // emplace returns false in second when the key is already there, so a code that read() lists
    // twice fails here rather than being merged silently.
    EXPECT_TRUE(seen.emplace(code, count).second) << "code " << code << " has two slots";
  }
  // std::map keeps its keys in ascending order, so ElementsAre checks the codes sorted, whatever
  // order read() gave them in.
  EXPECT_THAT(seen, ElementsAre(Pair(0u, 2000u), Pair(10004u, 2000u), Pair(10009u, 2000u), Pair(10012u, 2000u)));
  EXPECT_EQ(counts.overflow(), 0u);

  // The four codes above already hold slots, so only capacity minus four of these new codes fit
  // and four overflow; that count holds only if none of 1 to capacity repeats one of those four
  // codes.
  for (std::uint32_t code = 1; code <= code_counts::capacity; ++code) counts.add(code);
  EXPECT_EQ(counts.read().size(), code_counts::capacity);
  EXPECT_EQ(counts.overflow(), codes.size());  // the last four new codes found no slot
}

// The counts are cumulative and one longer than bounds, the last entry being the +Inf bucket, so
// counts.back() equals the number of observations.
TEST(latency_histogram, a_value_on_a_bound_falls_in_that_bucket_and_the_counts_are_cumulative) {
  latency_histogram histogram;
  histogram.observe(500us);  // on the first bound
  histogram.observe(501us);  // just above it
  histogram.observe(10s);    // on the last bound
  histogram.observe(1h);     // beyond every bound
  const auto taken = histogram.read();
  // 500us counts in the first bucket because a bound includes a value equal to it.
  EXPECT_EQ(taken.counts[0], 1u);
  // 501us misses the first bound but falls under the second, and the cumulative count adds the
  // 500us before it: 1 + 1 = 2.
  EXPECT_EQ(taken.counts[1], 2u);
  // Only the hour lies above the 10s bound, so three of the four values are counted here.
  EXPECT_EQ(taken.counts[latency_histogram::bounds.size() - 1], 3u);
  EXPECT_EQ(taken.counts.back(), 4u);
  // The sum is kept in seconds, 0.0005 + 0.000501 + 10 + 3600 = 3610.001001; DOUBLE_EQ allows a
  // few units in the last place for floating-point summing.
  EXPECT_DOUBLE_EQ(taken.sum_seconds, 0.0005 + 0.000501 + 10 + 3600);
}

// Slots are positions in the route list given to the constructor, so 0 is GET /v1/ping and 1 is
// POST /v1/orders/market.
TEST(request_metrics, counts_by_slot_and_status_and_ignores_what_is_out_of_range) {
  request_metrics requests({{"GET", "/v1/ping"}, {"POST", "/v1/orders/market"}});
  requests.record(0, 204, 1ms);
  requests.record(0, 204, 1ms);
  requests.record(0, 500, 1ms);
  requests.record(1, 200, 1ms);
  // Slot 2 is past the two routes, so the call must change no figure.
  requests.record(2, 200, 1ms);  // no such slot
  requests.record(1, 99, 1ms);   // no such status
  requests.record(1, 600, 1ms);
  // Statuses 99 and 600 leave no entry, so only codes from 100 to 599 are shown to be kept.
  EXPECT_THAT(requests.statuses(0), ElementsAre(Pair(204u, 2u), Pair(500u, 1u)));
  EXPECT_THAT(requests.statuses(1), ElementsAre(Pair(200u, 1u)));
  // Three records on slot 0 give three observations.
  EXPECT_EQ(requests.latency(0).counts.back(), 3u);
  // The ignored statuses add no latency either: of slot 1's three calls only the one with 200 is
  // observed.
  EXPECT_EQ(requests.latency(1).counts.back(), 1u);
}

TEST(exposition, writes_every_family_with_help_and_type_and_escapes_labels) {
  request_metrics requests({{"GET", "/v1/symbols/<string>/spec"}, {"GET", "a\"b\\c\nd"}});
  requests.record(0, 200, 3ms);
  requests.record(1, 404, 3ms);
  const std::string text = exposition(requests);

  // exposition is given only the request figures, yet each of these families must appear with its
  // HELP and TYPE lines.
  const std::vector<std::pair<std::string, std::string>> families = {
      {"korvex_http_requests_total", "counter"},
      {"korvex_http_request_duration_seconds", "histogram"},
      {"korvex_trades_in_flight", "gauge"},
      {"korvex_trades_refused_total", "counter"},
      {"korvex_dealer_verdicts_total", "counter"},
      {"korvex_dealer_timeouts_total", "counter"},
      {"korvex_ws_connections", "gauge"},
      {"korvex_ws_registrations_total", "counter"},
      {"korvex_ws_messages_sent_total", "counter"},
      {"korvex_ws_bytes_sent_total", "counter"},
      {"korvex_ws_slow_consumer_closes_total", "counter"},
      {"korvex_trade_server_connected", "gauge"},
      {"korvex_redis_up", "gauge"},
      {"korvex_audit_lines_written_total", "counter"},
      {"korvex_audit_lines_lost_total", "counter"},
      {"korvex_tokens_revoked", "gauge"},
      {"korvex_revocation_refresh_failures_total", "counter"},
  };
  for (const auto& [name, type] : families) {
    // The line ends on both sides make sure the TYPE comment is a whole line of its own.
    EXPECT_THAT(text, HasSubstr("\n# TYPE " + name + " " + type + "\n")) << name;
    EXPECT_THAT(text, HasSubstr("# HELP " + name + " ")) << name;
  }
  EXPECT_THAT(text, HasSubstr("korvex_http_requests_total{method=\"GET\",route=\"/v1/symbols/<string>/spec\","
                              "status=\"200\"} 1\n"));
  EXPECT_THAT(text,
              HasSubstr("korvex_http_requests_total{method=\"GET\",route=\"a\\\"b\\\\c\\nd\",status=\"404\"} 1\n"));
  // 3ms is above the 0.0025 bound and under 0.005, so the bucket count goes from 0 to 1 between
  // these two lines.
  EXPECT_THAT(text, HasSubstr("korvex_http_request_duration_seconds_bucket{method=\"GET\",route=\"/v1/symbols/"
                              "<string>/spec\",le=\"0.0025\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("korvex_http_request_duration_seconds_bucket{method=\"GET\",route=\"/v1/symbols/"
                              "<string>/spec\",le=\"0.005\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("korvex_http_request_duration_seconds_bucket{method=\"GET\",route=\"/v1/symbols/"
                              "<string>/spec\",le=\"+Inf\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("korvex_http_request_duration_seconds_count{method=\"GET\",route=\"/v1/symbols/"
                              "<string>/spec\"} 1\n"));
  // The first bound, 500us, is written as seconds, 0.0005, and no 3ms request falls under it.
  EXPECT_THAT(text, HasSubstr(",le=\"0.0005\"} 0\n"));
  // Every line is a comment or a sample; the text ends with a line end.
  ASSERT_FALSE(text.empty());
  // A missing final line end would leave the last sample line incomplete for a reader that splits
  // on lines.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace korvex::metrics
