/*
 * Builds the complete environment for a service start that succeeds. It sets HTTP on loopback at
 * the given port with two threads, the trade-server address, login and data folder, and the token
 * issuer and key, all fixed test values.
 */
#include "service_environment.h"

#include <string>

namespace korvex::test {

environment_map good_start_environment(std::uint16_t port, const std::filesystem::path& data_folder) {
  return {
      {"KORVEX_HTTP_ADDR", "127.0.0.1"},
      {"KORVEX_HTTP_PORT", std::to_string(port)},
      {"KORVEX_HTTP_NUM_THREADS", "2"},
      {"KORVEX_MT5_ADDR", "127.0.0.1:443"},
      {"KORVEX_MT5_LOGIN", "1000"},
      {"KORVEX_MT5_PASSWORD", "manager"},
      {"KORVEX_MT5_DATA_FOLDER", data_folder.string()},
      {"KORVEX_TOKEN_ISSUER", "korvex-test"},
      {"KORVEX_TOKEN_KEY", "korvex-test-key"},
  };
}

}  // namespace korvex::test
