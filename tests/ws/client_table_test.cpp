// The table of registered connections: re-registration, connections under
// several logins, and removal of every record of a closed connection.

#include "ws/client_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace api {
namespace {

web::websocket_ptr connection() { return std::make_shared<web::websocket_connection>(std::weak_ptr<web::detail::websocket_session_base>{}, 1024); }

// The symbols of a connection's record under a login; nothing when it has
// none there.
std::optional<symbol_set> symbols_of(const client_table& table, std::uint64_t login, const web::websocket_ptr& c) {
  for (const ws_client& client : table.clients_of(login)) {
    if (client.connection == c) return *client.symbols;
  }
  return std::nullopt;
}

TEST(client_table_test, re_registration_under_the_same_login_replaces_the_symbols) {
  client_table table;
  const auto first = connection();
  table.register_client(7, first, {"EURUSD", "GBPUSD"});
  table.register_client(7, first, {"USDJPY"});

  EXPECT_EQ(table.clients_of(7).size(), 1u);
  EXPECT_EQ(symbols_of(table, 7, first), (symbol_set{"USDJPY"}));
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
  EXPECT_EQ(*copy.front().symbols, (symbol_set{"EURUSD"}));
}

}  // namespace
}  // namespace api
