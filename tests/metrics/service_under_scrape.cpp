/*
 * Starts the real korvex program in a fresh temporary folder, with one loopback port for the
 * public API and one for the operators' listener, and reads what it serves. The constructor writes
 * the simulator's world.json with control on, takes the good start settings, adds the metrics
 * address and then the extra settings. serving, scrape_until and readyz-style polls use wait_until
 * with scrape_deadline. parse turns exposition text into a map from sample key to value that
 * figure reads. The destructor destroys the process object before it removes the folder.
 */
#include "service_under_scrape.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

#include "http/sign_token.h"
#include "support/loopback_port.h"
#include "support/service_environment.h"
#include "support/wait_until.h"

namespace korvex::test {
namespace {

// The process id keeps folders of parallel test runs apart, and the counter keeps services within
// one run apart.
std::filesystem::path fresh_folder() {
  static std::atomic<int> count{0};
  return std::filesystem::temp_directory_path() /
         ("korvex-metrics-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
}

}  // namespace

// Comment and blank lines are skipped; the key is everything before the last space, so `x{a="b c"}
// 2` gives key `x{a="b c"}` with value 2, and a repeated key keeps its last value.
samples parse(const std::string& text) {
  samples parsed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto blank = line.rfind(' ');
    parsed[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return parsed;
}

double figure(const samples& taken, const std::string& key) {
  const auto found = taken.find(key);
  return found == taken.end() ? 0 : found->second;
}

service_under_scrape::service_under_scrape(bool with_metrics, const std::string& metrics_addr,
                                           const environment_map& extra)
    : folder_(fresh_folder()), port_(free_loopback_port()), metrics_port_(free_loopback_port()) {
  std::filesystem::create_directories(folder_);
  // A one-millisecond execution delay keeps trades quick, and control lets sim_control connect and
  // disconnect the trade server.
  std::ofstream(folder_ / "world.json") << R"({"execution_delay_ms": 1, "control": {"enabled": true}})";
  auto environment = good_start_environment(port_, folder_);
  if (with_metrics) {
    // An empty address means loopback on the reserved metrics port; any other address is passed
    // unchanged, even one the service must refuse.
    environment["KORVEX_METRICS_ADDR"] =
        metrics_addr.empty() ? "127.0.0.1:" + std::to_string(metrics_port_) : metrics_addr;
  }
  // Extra settings are applied last so that they can replace the good start ones.
  for (const auto& [name, value] : extra) environment[name] = value;
  service_ = std::make_unique<test::process>(built_program("korvex"), std::vector<std::string>{}, environment);
}

service_under_scrape::~service_under_scrape() {
  // The process object is destroyed first so that it is gone before its folder is removed.
  service_.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool service_under_scrape::serving() {
  return wait_until(
      [this] {
        // Before the service listens, the request throws, which counts as not serving yet.
        try {
          return call("GET", "/v1/ping").status == 204;
        } catch (const std::exception&) {
          return false;
        }
      },
      scrape_deadline);
}

http_reply service_under_scrape::call(std::string_view method, std::string_view target, const std::string& body) const {
  return http_request("127.0.0.1", port_, method, target, authorized(), body, patient);
}

http_reply service_under_scrape::operator_get(std::string_view target) const {
  return http_request("127.0.0.1", metrics_port_, "GET", target, {}, {}, patient);
}

samples service_under_scrape::scrape_until(const std::function<bool(const samples&)>& holds) const {
  samples taken;
  wait_until(
      [&] {
        taken = scrape();
        return holds(taken);
      },
      scrape_deadline);
  return taken;
}

header_list service_under_scrape::authorized() {
  // The token is signed for scrape_login with the test issuer and key.
  return {{"Authorization", "Bearer " + api::sign_token(scrape_login, "korvex-test", "korvex-test-key")},
          {"Content-Type", "application/json"}};
}

}  // namespace korvex::test
