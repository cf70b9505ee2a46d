// Entry points, connecting, the connection notifications and the rule that
// a manager must be connected before it reads.

#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace sim::testing {
namespace {

// Each entry point is looked up by name in the loaded library and cast to its function type. If
// any lookup returns null, the test stops before any of them is called.
TEST(sim_entry_points, report_version_and_refuse_what_they_do_not_serve) {
  sim_library library;
  auto version = reinterpret_cast<MTManagerVersion_t>(library.entry("MTManagerVersion"));
  auto create_ext = reinterpret_cast<MTManagerCreateExt_t>(library.entry("MTManagerCreateExt"));
  auto create = reinterpret_cast<MTManagerCreate_t>(library.entry("MTManagerCreate"));
  auto admin = reinterpret_cast<MTAdminCreate_t>(library.entry("MTAdminCreate"));
  auto admin_ext = reinterpret_cast<MTAdminCreateExt_t>(library.entry("MTAdminCreateExt"));
  ASSERT_TRUE(version && create_ext && create && admin && admin_ext);

  std::uint32_t reported = 0;
  // The version is written into `reported`. It only has to be at least the header's
  // MTManagerAPIVersion, so a library reporting a later version still passes.
  EXPECT_EQ(version(reported), MT_RET_OK);
  EXPECT_GE(reported, MTManagerAPIVersion);

  temp_folder folder;
  const std::u16string path = u16(folder.path().string());
  // Three versions are tried: zero, 3999, and one above what the library reported. Each must be
  // refused with MT_RET_ERR_PARAMS. The pointer starts as the non-null value 1, so the check after
  // the call proves a refusal sets it to null rather than leaving it alone.
  for (std::uint32_t unsupported : {0u, 3999u, reported + 1}) {
    IMTManagerAPI* manager = reinterpret_cast<IMTManagerAPI*>(1);
    EXPECT_EQ(create_ext(unsupported, path.c_str(), &manager), MT_RET_ERR_PARAMS) << unsupported;
    EXPECT_EQ(manager, nullptr);
  }
  IMTManagerAPI* manager = nullptr;
  // Creation succeeds with the header's own version. Release then hands the interface back,
  // because the test owns it.
  ASSERT_EQ(create_ext(MTManagerAPIVersion, path.c_str(), &manager), MT_RET_OK);
  ASSERT_NE(manager, nullptr);
  manager->Release();

  // Both admin entry points are expected to return 12000. The plain one must also null the pointer
  // that started as 1. The extended one receives a pointer the first call has already set to null.
  IMTAdminAPI* admin_api = reinterpret_cast<IMTAdminAPI*>(1);
  EXPECT_EQ(admin(MTManagerAPIVersion, &admin_api), 12000u);
  EXPECT_EQ(admin_api, nullptr);
  EXPECT_EQ(admin_ext(MTManagerAPIVersion, path.c_str(), &admin_api), 12000u);
}

TEST(sim_entry_points, an_invalid_world_file_refuses_the_manager) {
  sim_library library;
  auto create_ext = reinterpret_cast<MTManagerCreateExt_t>(library.entry("MTManagerCreateExt"));
  // One world file is not JSON at all. The other is valid JSON whose account names the group
  // "nobody". Both must refuse creation with MT_RET_ERR_DATA and leave the manager null.
  for (const char* world : {"{not json", R"({"accounts": {"1": {"group": "nobody"}}})"}) {
    temp_folder folder;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before create_ext reads the folder.
    std::ofstream(folder.path() / "world.json") << world;
    IMTManagerAPI* manager = nullptr;
    EXPECT_EQ(create_ext(MTManagerAPIVersion, u16(folder.path().string()).c_str(), &manager), MT_RET_ERR_DATA) << world;
    EXPECT_EQ(manager, nullptr);
  }
}

struct connect_case {
  std::u16string address;
  std::uint64_t login;
  std::u16string password;
  MTAPIRES expected;
};

class sim_connect : public sim_test {};

TEST_F(sim_connect, checks_address_and_credentials) {
  // Each row differs from the first accepted row in one input only. A wrong password must give
  // 3006 and login 10001 must give MT_RET_AUTH_ACCOUNT_INVALID. An address with no port, port 0,
  // port 65536, a non-digit port, no host, or nothing at all must each give MT_RET_ERR_PARAMS.
  const connect_case cases[] = {
      {u"127.0.0.1:443", 1000, u"manager", MT_RET_OK},
      {u"trade.example:1", 1000, u"manager", MT_RET_OK},
      {u"127.0.0.1:443", 1000, u"wrong", 3006},
      {u"127.0.0.1:443", 10001, u"manager", MT_RET_AUTH_ACCOUNT_INVALID},
      {u"127.0.0.1", 1000, u"manager", MT_RET_ERR_PARAMS},
      {u"127.0.0.1:0", 1000, u"manager", MT_RET_ERR_PARAMS},
      {u"127.0.0.1:65536", 1000, u"manager", MT_RET_ERR_PARAMS},
      {u":443", 1000, u"manager", MT_RET_ERR_PARAMS},
      {u"127.0.0.1:44x", 1000, u"manager", MT_RET_ERR_PARAMS},
      {u"", 1000, u"manager", MT_RET_ERR_PARAMS},
  };
  for (const connect_case& item : cases) {
    // A fresh, unconnected manager is started for every row, so no row's connection carries into
    // the next.
    start(test_world(), false);
    EXPECT_EQ(api().Connect(item.address.c_str(), item.login, item.password.c_str(), u"", MTPumpModeGateway, 5000),
              item.expected)
        << narrow(item.address.c_str()) << " " << item.login << " " << narrow(item.password.c_str());
  }
}

TEST_F(sim_connect, a_connection_slower_than_the_timeout_fails_after_the_timeout) {
  // The world delays connecting by 400 ms. A 100 ms timeout must fail with MT_RET_ERR_TIMEOUT, and
  // not before 100 ms have passed. A retry allowing 3000 ms outlasts the delay and must succeed.
  start(test_world(R"("connect_delay_ms": 400)"), false);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(api().Connect(sim_manager::address, 1000, u"manager", u"", MTPumpModeGateway, 100), MT_RET_ERR_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_EQ(api().Connect(sim_manager::address, 1000, u"manager", u"", MTPumpModeGateway, 3000), MT_RET_OK);
}

TEST_F(sim_connect, reads_need_a_connection) {
  start(test_world(), false);
  // Creating these objects needs no connection. Every read below must return MT_RET_ERR_CONNECTION
  // until connected, and must return it again after Disconnect.
  owned<IMTUser> user(api().UserCreate());
  owned<IMTAccount> account(api().UserCreateAccount());
  owned<IMTConSymbol> symbol(api().SymbolCreate());
  owned<IMTOrderArray> orders(api().OrderCreateArray());
  owned<IMTRequest> request(api().RequestCreate());
  MTTickShort tick{};
  std::uint32_t id = 0;
  EXPECT_EQ(api().UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().UserAccountRequest(10001, account.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().SymbolGet(u"EURUSD", u"real\\standard", symbol.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().OrderGetByLogin(10001, orders.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().TickLast(u"EURUSD", u"real\\standard", tick), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().DealerSend(request.get(), nullptr, id), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(api().SelectedAddAll(), MT_RET_ERR_CONNECTION);

  ASSERT_EQ(manager_->connect(), MT_RET_OK);
  EXPECT_EQ(api().UserRequest(10001, user.get()), MT_RET_OK);
  api().Disconnect();
  EXPECT_EQ(api().UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION);
}

TEST_F(sim_connect, connection_notices_arrive_on_a_library_thread) {
  start(test_world(), false);
  connection_recorder recorder;
  // The sink is subscribed before connecting so the connect notice cannot be missed. The wait
  // polls because that notice arrives on another thread.
  ASSERT_EQ(api().Subscribe(&recorder), MT_RET_OK);
  ASSERT_EQ(manager_->connect(), MT_RET_OK);
  ASSERT_TRUE(wait_until([&] { return recorder.seen().size() == 1; }));
  api().Disconnect();  // delivers the notice before it returns
  EXPECT_THAT(recorder.seen(), ::testing::ElementsAre("connect", "disconnect"));
  // `recorder.thread` holds the thread of the last notice, the disconnect, which must not be the
  // test's own thread.
  EXPECT_NE(recorder.thread, std::this_thread::get_id());
  EXPECT_EQ(api().Unsubscribe(&recorder), MT_RET_OK);
  // A second Unsubscribe returns MT_RET_ERR_NOTFOUND, so the first one removed the sink
  // completely.
  EXPECT_EQ(api().Unsubscribe(&recorder), MT_RET_ERR_NOTFOUND);
}

}  // namespace
}  // namespace sim::testing
