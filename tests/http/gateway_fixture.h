#pragma once
// The /v1 interface served in-process on loopback: the web server with the
// authentication middleware and http_router_v1, in front of a manager session
// on the trade-server simulator (loaded through mt5_factory like the service
// loads the Manager API library).

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../mt5/simulator_fixture.h"
#include "http/read_pool.h"
#include "support/http_client.h"
#include "web/server.h"

namespace test {

inline constexpr const char* cors_origin = "https://desk.example";

class gateway {
 public:
  // The heavy reads run on `reads`, or on a pool of the default bounds.
  explicit gateway(std::shared_ptr<api::read_pool> reads = nullptr);
  ~gateway();
  gateway(const gateway&) = delete;
  gateway& operator=(const gateway&) = delete;

  korvex::mt5_manager& manager() const { return *manager_; }
  // Stops serving: every connection closes; the routes stay until the
  // gateway goes. Also done by the destructor.
  void stop();
  IMTManagerAPI& api() const { return *simulator_.api(); }

  // One request on its own connection, with a bearer token for `login` when
  // it is not 0.
  korvex::test::http_reply request(std::string_view method, std::string_view target, std::uint64_t login,
                                   korvex::test::header_list headers = {}, std::string body = {}) const;

 private:
  korvex::testing::loaded_simulator simulator_;
  std::shared_ptr<korvex::mt5_manager> manager_;
  std::unique_ptr<web::server> server_;
  std::thread runner_;
};

// One gateway shared by every test of a suite: starting one per test would
// cost a simulator start each time.
template <class Base = ::testing::Test>
class shared_gateway : public Base {
 protected:
  static void SetUpTestSuite() { gateway_ = new gateway(); }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  static inline gateway* gateway_ = nullptr;
};

// A bearer token for `login` that the gateway accepts.
std::string bearer(std::uint64_t login);

}  // namespace test
