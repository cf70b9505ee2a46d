// The table of open connections: re-registration, connections under
// several logins, removal of every record of a closed connection, records
// that end with their token, and connections that never register.

#include "ws/client_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace api {
namespace {

web::websocket_ptr connection() {
  // Each call makes a distinct handle with no session behind it; these tests only compare handles
  // by identity.
  return std::make_shared<web::websocket_connection>(std::weak_ptr<web::detail::websocket_session_base>{}, 1024);
}

// The symbols of a connection's record under a login; nothing when it has
// none there.
std::optional<symbol_set> symbols_of(const client_table& table, std::uint64_t login, const web::websocket_ptr& c) {
  for (const ws_client& client : table.clients_of(login)) {
    // symbols is held by pointer and is dereferenced here into a copy.
    if (client.connection == c) return *client.symbols;
  }
  return std::nullopt;
}

TEST(client_table_test, re_registration_under_the_same_login_replaces_the_symbols) {
  client_table table;
  const auto first = connection();
  table.register_client(7, first, {"EURUSD", "GBPUSD"});
  // The same login and connection again, so the record's symbols are replaced rather than a second
  // record added.
  table.register_client(7, first, {"USDJPY"});

  EXPECT_EQ(table.clients_of(7).size(), 1u);
  EXPECT_EQ(symbols_of(table, 7, first), (symbol_set{"USDJPY"}));
}

TEST(client_table_test, once_one_registration_asks_for_numbers_every_record_of_the_connection_shares_them) {
  using namespace std::chrono_literals;
  client_table table;
  const auto numbered = connection();
  const auto plain = connection();
  table.register_client(7, numbered, {});
  table.register_client(7, plain, {});
  // The maximum time point stands for no expiry, and the 2000 ms heartbeat asks for numbering on
  // this registration.
  table.register_client(8, numbered, {}, wall_clock::time_point::max(), 2000ms);

  const auto sequence_of = [&](std::uint64_t login, const web::websocket_ptr& c) {
    for (const ws_client& client : table.clients_of(login)) {
      if (client.connection == c) return client.sequence;
    }
    return std::shared_ptr<message_sequence>{};
  };
  const auto sequence = sequence_of(8, numbered);
  ASSERT_NE(sequence, nullptr);
  // Login 7's record of the same connection shares the one sequence object.
  EXPECT_EQ(sequence_of(7, numbered), sequence);
  // Another connection under the same login stays unnumbered.
  EXPECT_EQ(sequence_of(7, plain), nullptr);
  // A later registration that does not ask keeps the numbers.
  table.register_client(7, numbered, {"EURUSD"});
  EXPECT_EQ(sequence_of(7, numbered), sequence);
  // A connection standing under two logins is still listed once.
  ASSERT_EQ(table.sequenced().size(), 1u);
  EXPECT_EQ(table.sequenced().front().first, numbered);

  // remove takes the raw pointer and drops every record of that connection.
  table.remove(numbered.get());
  EXPECT_TRUE(table.sequenced().empty());
}

TEST(client_table_test, a_connection_stands_under_several_logins_and_leaves_them_all_at_once) {
  client_table table;
  const auto shared = connection();
  const auto other = connection();
  table.register_client(7, shared, {"EURUSD"});
  table.register_client(8, shared, {});
  table.register_client(7, other, {"GBPUSD"});

  EXPECT_EQ(symbols_of(table, 7, shared), (symbol_set{"EURUSD"}));
  EXPECT_EQ(symbols_of(table, 8, shared), symbol_set{});
  // all lists logins, here 7 and 8.
  EXPECT_EQ(table.all().size(), 2u);

  table.remove(shared.get());
  EXPECT_FALSE(symbols_of(table, 7, shared));
  EXPECT_TRUE(table.clients_of(8).empty());
  EXPECT_EQ(symbols_of(table, 7, other), (symbol_set{"GBPUSD"}));
  // A login without connections is no longer listed.
  ASSERT_EQ(table.all().size(), 1u);
  EXPECT_EQ(table.all().front().first, 7u);

  table.remove(other.get());
  EXPECT_TRUE(table.all().empty());
  table.remove(other.get());  // a connection that never registered, or left already
}

TEST(client_table_test, a_record_copy_keeps_its_symbols_when_the_connection_registers_anew) {
  client_table table;
  const auto c = connection();
  table.register_client(7, c, {"EURUSD"});
  const auto copy = table.clients_of(7);
  table.register_client(7, c, {"GBPUSD"});
  // The copy still points at the old set, so re-registration installs a new set instead of
  // changing the one already handed out.
  EXPECT_EQ(*copy.front().symbols, (symbol_set{"EURUSD"}));
}

using std::chrono::seconds;
// A fixed wall-clock instant, used as the expiry of the short registrations.
const wall_clock::time_point noon{seconds(1'800'000'000)};

TEST(client_table_test, an_expired_record_receives_nothing_and_goes_at_the_next_sweep) {
  client_table table;
  const auto both = connection();  // a short and a long registration
  const auto short_only = connection();
  table.register_client(7, both, {"EURUSD"}, noon);
  table.register_client(8, both, {}, noon + seconds(60));
  table.register_client(7, short_only, {"GBPUSD"}, noon);

  // Before the sweep, delivery already leaves the expired records out.
  EXPECT_EQ(table.clients_of(7, noon - seconds(1)).size(), 2u);
  EXPECT_TRUE(table.clients_of(7, noon).empty());
  ASSERT_EQ(table.all(noon).size(), 1u);
  EXPECT_EQ(table.all(noon).front().first, 8u);

  // Nothing has lapsed before noon, so nothing is swept.
  EXPECT_TRUE(table.expire(noon - seconds(1)).empty());
  // Only the connection that stood under nothing else is to be closed.
  EXPECT_THAT(table.expire(noon), ::testing::ElementsAre(short_only));
  // After the sweep the noon records are gone even when asked about an earlier time.
  EXPECT_TRUE(table.clients_of(7, noon - seconds(1)).empty());
  EXPECT_EQ(table.clients_of(8, noon).size(), 1u);
  // both is returned once its last registration lapses, 60 seconds after noon.
  EXPECT_THAT(table.expire(noon + seconds(60)), ::testing::ElementsAre(both));
  EXPECT_TRUE(table.all(noon - seconds(1)).empty());
}

TEST(client_table_test, a_fresh_token_moves_the_expiry_of_a_registration) {
  client_table table;
  const auto c = connection();
  table.register_client(7, c, {"EURUSD"}, noon);
  // The later expiry replaces the earlier one for this record.
  table.register_client(7, c, {"EURUSD"}, noon + seconds(60));
  EXPECT_TRUE(table.expire(noon + seconds(30)).empty());
  EXPECT_EQ(table.clients_of(7, noon + seconds(30)).size(), 1u);
  // A token without "exp" never expires.
  table.register_client(7, c, {"EURUSD"});
  // Registering without an expiry argument means no expiry, so even a time just short of the
  // maximum sweeps nothing.
  EXPECT_TRUE(table.expire(wall_clock::time_point::max() - seconds(1)).empty());
  table.remove(c.get());
  // After removal there is nothing left to expire, even at the maximum.
  EXPECT_TRUE(table.expire(wall_clock::time_point::max()).empty());
}

TEST(client_table_test, connections_that_never_register_are_overdue_after_the_cutoff) {
  client_table table;
  // The registration cutoff runs on the steady clock, apart from the wall-clock expiries.
  const steady_clock::time_point start{seconds(1000)};
  const auto silent = connection();
  const auto registers = connection();
  const auto leaves = connection();
  const auto late_comer = connection();
  table.open(silent, start);
  table.open(registers, start);
  table.open(leaves, start);
  table.open(late_comer, start + seconds(5));
  table.register_client(7, registers, {});
  table.remove(leaves.get());

  EXPECT_TRUE(table.overdue(start).empty());
  // The argument is a cutoff: only unregistered connections opened strictly before it are
  // returned, so at start itself none are. registers and leaves never appear, since registering
  // and removal both take a connection out of the waiting set.
  EXPECT_THAT(table.overdue(start + seconds(1)), ::testing::ElementsAre(silent));
  // Handed out once.
  EXPECT_TRUE(table.overdue(start + seconds(1)).empty());
  // late_comer, opened at start plus 5 seconds, is now before the cutoff.
  EXPECT_THAT(table.overdue(start + seconds(10)), ::testing::ElementsAre(late_comer));
  // The overdue sweeps leave the registered record in place.
  EXPECT_EQ(table.clients_of(7).size(), 1u);
}

}  // namespace
}  // namespace api
