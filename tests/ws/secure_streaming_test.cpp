// The stream over TLS (wss), and an orderly stop while clients are
// connected and the loops run.

#include "streaming_service.h"

#include <gtest/gtest.h>

namespace korvex::test {
namespace {

TEST(secure_streaming_test, events_travel_over_wss_and_the_service_stops_promptly_with_exit_0) {
  streaming_service service(true);
  const auto client = service.open();
  service.register_confirmed(*client, 10008, {"GBPUSD"}, "GBPUSD");
  service.control().must({{"cmd", "deposit"}, {"login", 10008}, {"amount", 5}});
  EXPECT_TRUE(receive_until(*client, message_of("account")));

  EXPECT_EQ(service.stop(), 0) << service.service().output() << service.service().errors();
  EXPECT_TRUE(client->wait_closed(deadline));
}

}  // namespace
}  // namespace korvex::test
