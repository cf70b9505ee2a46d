/*
 * Renders every gateway figure as one Prometheus text page. A writer appends HELP and TYPE lines
 * and sample lines to a string the caller owns, and label() builds escaped name="value" pairs that
 * callers join with commas. write_requests takes the per-route counts and latency histograms from
 * the request_metrics it is given. write_trades, write_websockets and exposition itself read the
 * process-wide figure sets. Each family's header is written once, directly before all of its
 * samples.
 */
#include "metrics/exposition.h"

#include "metrics/gateway_metrics.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace korvex::metrics {
namespace {

class writer {
 public:
  // Keeps a reference only, so the string must outlive the writer, as the local in exposition()
  // does.
  explicit writer(std::string& out) : out_(out) {}

  // Writes the two header lines of a family; every sample of that family must follow before
  // another family starts.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  // A sample line: name, the labels as written by label(), value.
  template <typename Value>
  void sample(std::string_view name, std::string_view labels, Value value) {
    out_.append(name);
    // An empty label string writes the bare name, as the unlabelled figures use, for example
    // korvex_ws_connections 3.
    if (!labels.empty()) out_.append("{").append(labels).append("}");
    out_.append(" ");
    number(value);
    out_.append("\n");
  }

 private:
  template <typename Value>
  void number(Value value) {
    // Thirty-two characters hold any 64-bit integer (at most 20 digits with sign) and the shortest
    // round-trip form of any double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
  }

  std::string& out_;
};

// name="value", with the value escaped as the format asks.
std::string label(std::string_view name, std::string_view value) {
  std::string text{name};
  text += "=\"";
  for (const char c : value) {
    // A backslash or quote gets a backslash before it, and a newline becomes the two characters
    // \n; for example the value a"b is written as name="a\"b".
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

std::string route_labels(const route_label& route) {
  // Gives, for example, method="GET",route="/orders", the pair every request sample starts with.
  return label("method", route.method) + "," + label("route", route.route);
}

// Bounds read as plain decimals ("0.0005", "10"), the way people write them.
std::string bound_text(double bound) {
  char text[32];
  // Fixed notation with the shortest digits that read back: 0.0005 becomes "0.0005" rather than
  // "5e-04", and 10 becomes "10".
  return {text, std::to_chars(text, text + sizeof text, bound, std::chars_format::fixed).ptr};
}

void write_requests(writer& out, const request_metrics& requests) {
  out.family("korvex_http_requests_total", "counter", "HTTP requests answered, by method, route pattern and status.");
  // Only statuses a slot has answered get a line; a route with no requests writes none here.
  for (std::size_t slot = 0; slot < requests.size(); ++slot) {
    const std::string labels = route_labels(requests.label(slot));
    for (const auto& [status, count] : requests.statuses(slot)) {
      out.sample("korvex_http_requests_total", labels + "," + label("status", std::to_string(status)), count);
    }
  }
  // A second pass over the slots, since all histogram samples must follow this header rather than
  // sit between the counter lines.
  out.family("korvex_http_request_duration_seconds", "histogram",
             "Time from a request read to its answer handed over for writing, by method and route pattern.");
  for (std::size_t slot = 0; slot < requests.size(); ++slot) {
    const std::string labels = route_labels(requests.label(slot));
    // One snapshot per slot, so its buckets, +Inf line and _count agree with each other even while
    // requests keep arriving.
    const auto latency = requests.latency(slot);
    for (std::size_t i = 0; i < latency_histogram::bounds.size(); ++i) {
      out.sample("korvex_http_request_duration_seconds_bucket",
                 labels + "," + label("le", bound_text(latency_histogram::bounds[i])), latency.counts[i]);
    }
    // The last cumulative count is the total, so it serves as both the +Inf bucket and _count.
    out.sample("korvex_http_request_duration_seconds_bucket", labels + "," + label("le", "+Inf"),
               latency.counts.back());
    out.sample("korvex_http_request_duration_seconds_sum", labels, latency.sum_seconds);
    out.sample("korvex_http_request_duration_seconds_count", labels, latency.counts.back());
  }
}

void write_trades(writer& out) {
  const auto& figures = trades();
  out.family("korvex_trades_in_flight", "gauge", "Trades accepted and waiting for the trade server's verdict.");
  out.sample("korvex_trades_in_flight", "", figures.in_flight.value());
  out.family("korvex_trades_refused_total", "counter",
             "Trades refused at once because a bound on trades in flight was reached.");
  out.sample("korvex_trades_refused_total", "", figures.refused.value());
  out.family("korvex_dealer_verdicts_total", "counter",
             "Verdicts of the trade server on dealer requests, by return code.");
  // Codes come out in the order first counted; those that found no free slot are summed under
  // code="other", which is written only when that sum is above zero.
  for (const auto& [code, count] : figures.verdicts.read()) {
    out.sample("korvex_dealer_verdicts_total", label("code", std::to_string(code)), count);
  }
  if (const auto overflow = figures.verdicts.overflow(); overflow > 0) {
    out.sample("korvex_dealer_verdicts_total", label("code", "other"), overflow);
  }
  out.family("korvex_dealer_timeouts_total", "counter", "Dealer requests that gave up waiting for their verdict.");
  out.sample("korvex_dealer_timeouts_total", "", figures.timeouts.value());
}

void write_websockets(writer& out) {
  const auto& figures = websockets();
  out.family("korvex_ws_connections", "gauge", "Open WebSocket connections.");
  out.sample("korvex_ws_connections", "", figures.connections.value());
  out.family("korvex_ws_registrations_total", "counter", "Accepted WebSocket registration messages.");
  out.sample("korvex_ws_registrations_total", "", figures.registrations.value());
  out.family("korvex_ws_messages_sent_total", "counter", "Event messages queued to WebSocket connections.");
  out.sample("korvex_ws_messages_sent_total", "", figures.messages_sent.value());
  out.family("korvex_ws_bytes_sent_total", "counter", "Bytes of the event messages queued to WebSocket connections.");
  out.sample("korvex_ws_bytes_sent_total", "", figures.bytes_sent.value());
  out.family("korvex_ws_slow_consumer_closes_total", "counter",
             "WebSocket connections closed because their send queue was full.");
  out.sample("korvex_ws_slow_consumer_closes_total", "", figures.slow_consumer_closes.value());
}

}  // namespace

// Builds a fresh page on each call, with the families always in this order.
std::string exposition(const request_metrics& requests) {
  std::string text;
  writer out(text);
  write_requests(out, requests);
  write_trades(out);
  write_websockets(out);
  out.family("korvex_trade_server_connected", "gauge", "1 while the manager session is connected to the trade server.");
  out.sample("korvex_trade_server_connected", "", trade_server().connected.value());
  out.family("korvex_redis_up", "gauge", "1 while the gateway's Redis connection answers.");
  out.sample("korvex_redis_up", "", redis().up.value());
  out.family("korvex_audit_lines_written_total", "counter", "Lines written to the audit file.");
  out.sample("korvex_audit_lines_written_total", "", audit().lines_written.value());
  out.family("korvex_audit_lines_lost_total", "counter",
             "Audit lines lost: the writer was behind or the file could not be written.");
  out.sample("korvex_audit_lines_lost_total", "", audit().lines_lost.value());
  out.family("korvex_tokens_revoked", "gauge", "Token revocations in force in this gateway.");
  out.sample("korvex_tokens_revoked", "", revocations().entries.value());
  out.family("korvex_revocation_refresh_failures_total", "counter",
             "Checks of the fleet's revocation list in Redis that failed; the list last read stayed in force.");
  out.sample("korvex_revocation_refresh_failures_total", "", revocations().refresh_failures.value());
  return text;
}

}  // namespace korvex::metrics
