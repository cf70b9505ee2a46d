#pragma once
// The real service with its operators' listener on, the simulator embedded
// with its control interface, and the helpers to read the figures the way a
// monitoring system does.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/process.h"

namespace korvex::test {

// Generous: the machine may be loaded and the build instrumented.
inline constexpr std::chrono::seconds scrape_deadline{60};
inline const client_options patient{false, scrape_deadline};
inline constexpr std::uint64_t scrape_login = 10001;

// Sample lines by their name and labels, e.g.
// korvex_ws_connections or korvex_dealer_verdicts_total{code="10009"}.
using samples = std::map<std::string, double>;

samples parse(const std::string& text);
// The sample's value; 0 when it is absent.
double figure(const samples& taken, const std::string& key);

class service_under_scrape {
 public:
  // `extra` settings are added to (or replace) those of a good start.
  explicit service_under_scrape(bool with_metrics, const std::string& metrics_addr = {},
                                const environment_map& extra = {});
  ~service_under_scrape();

  // Waits until the public port answers a ping.
  bool serving();

  http_reply call(std::string_view method, std::string_view target, const std::string& body = {}) const;
  // A GET on the operators' listener.
  http_reply operator_get(std::string_view target) const;
  http_reply scrape_reply() const { return operator_get("/metrics"); }
  samples scrape() const { return parse(scrape_reply().body); }
  // Waits until a scrape shows what `holds` asks; the last scrape either way.
  samples scrape_until(const std::function<bool(const samples&)>& holds) const;

  static header_list authorized();

  std::uint16_t port() const { return port_; }
  std::uint16_t metrics_port() const { return metrics_port_; }
  test::process& process() { return *service_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::uint16_t port_;
  std::uint16_t metrics_port_;
  std::unique_ptr<test::process> service_;
};

}  // namespace korvex::test
