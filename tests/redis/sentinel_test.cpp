#include "redis/sentinel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include "redis/client.h"
#include "redis/connection.h"
#include "redis/switch_listener.h"
#include "support/loopback_port.h"
#include "support/redis_sentinel.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

namespace korvex::redis {
namespace {

using namespace std::chrono_literals;

// One command straight to a server, past any client.
std::optional<reply> ask(std::uint16_t port, const std::vector<std::string>& words) {
  const auto link = opened("127.0.0.1", port, 1s, 1s);
  return link ? exchange_one(*link, words) : std::nullopt;
}

// The role a server says it has; empty when it could not be asked (a
// sentinel drops the clients of the servers it reconfigures).
std::string role_of(std::uint16_t port) {
  const auto role = ask(port, {"ROLE"});
  return role && !role->elements.empty() ? role->elements[0].text : std::string{};
}

// A master with one replica in sync, and the sentinel that watches them.
struct replicated_pair {
  replicated_pair()
      : replica{{"--replicaof", "127.0.0.1", std::to_string(master.port())}}, sentinel{"korvex", master.port(), 1} {
    // Connected is not yet in sync: a replica acknowledges writes only once
    // its first full copy is loaded, which takes a while on a busy machine.
    const bool in_sync = test::wait_until([this] {
      const auto acknowledged = ask(master.port(), {"WAIT", "1", "100"});
      return acknowledged && acknowledged->integer == 1;
    });
    if (!in_sync) throw std::runtime_error("the replica did not come in sync with its master");
  }

  test::redis_server master;
  test::redis_server replica;
  test::redis_sentinel sentinel;
};

TEST(RedisSentinel, ReadsAListOfHostsAndPortsAndRefusesAnythingElse) {
  const auto read = parse_endpoints(" 10.0.0.1:26379, sentinel-b.internal:26380 ,[::1]:5000");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ(to_string((*read)[0]), "10.0.0.1:26379");
  EXPECT_EQ(to_string((*read)[1]), "sentinel-b.internal:26380");
  EXPECT_EQ(to_string((*read)[2]), "[::1]:5000");
  for (const std::string text : {"", ",", "a:1,", "a", "a:", "a:0", "a:65536", "a:1,b", "[::1]", "::1:5000", ":pw@a:1",
                                 "a:1/2", "redis://a:1", "a b:1"}) {
    EXPECT_FALSE(parse_endpoints(text)) << text;
  }
}

TEST(RedisSentinel, AListenerHearsTheSwitchOfItsMaster) {
  replicated_pair servers;
  std::atomic<int> moves{0};
  const switch_listener listener{{{{"127.0.0.1", servers.sentinel.port()}}, "korvex"}, 1s, [&] { ++moves; }};
  // A failover takes the sentinel more than a second; the listener has
  // subscribed long before it is announced.
  const auto switched = ask(servers.sentinel.port(), {"SENTINEL", "FAILOVER", "korvex"});
  ASSERT_TRUE(switched && !switched->is_error()) << (switched ? switched->text : "no reply");
  ASSERT_TRUE(test::wait_until([&] { return moves > 0; }, 30s));
  EXPECT_EQ(role_of(servers.replica.port()), "master");
}

TEST(RedisSentinel, TheClientFindsTheMasterAndWritesToTheNewOneAfterAFailover) {
  replicated_pair servers;
  client_options options;
  options.idle_check = 50ms;
  // The first sentinel named is not there: the next one is asked.
  options.sentinel = {{{"127.0.0.1", test::free_loopback_port()}, {"127.0.0.1", servers.sentinel.port()}}, "korvex"};
  client redis{url{}, options};
  ASSERT_EQ(redis.run_sync({"SET", "before", "1"})->text, "OK");
  // A failover keeps only what the replica has: the write is known to be
  // there before the master is given up (on a slow machine it may not be
  // yet).
  ASSERT_EQ(redis.run_sync({"WAIT", "1", "10000"})->integer, 1);

  const auto switched = ask(servers.sentinel.port(), {"SENTINEL", "FAILOVER", "korvex"});
  ASSERT_TRUE(switched && !switched->is_error()) << (switched ? switched->text : "no reply");
  ASSERT_TRUE(test::wait_until([&] { return role_of(servers.replica.port()) == "master"; }, 30s));
  // The old master is made a replica of the new one: the client writes
  // again, without a restart, to the new master.
  int written = 0;
  const auto written_to_new_master = [&] {
    const auto value = std::to_string(++written);
    const auto set = redis.run_sync({"SET", "after", value});
    const auto there = ask(servers.replica.port(), {"GET", "after"});
    return set && set->text == "OK" && there && there->text == value && role_of(servers.master.port()) == "slave";
  };
  ASSERT_TRUE(test::wait_until(written_to_new_master, 30s));
  EXPECT_EQ(redis.run_sync({"GET", "before"})->text, "1");
}

// Runs a write that waits for the replicas and gives its reply.
std::optional<reply> replicated_set(client& redis, const std::string& key, const std::string& value) {
  static const script set{"return redis.call('SET', KEYS[1], ARGV[1])"};
  std::promise<std::optional<reply>> result;
  redis.eval_replicated(set, {key}, {value}, [&](std::optional<reply> got) { result.set_value(std::move(got)); });
  return result.get_future().get();
}

TEST(RedisSentinel, AReplicatedWriteCountsOnlyOnceAReplicaHasIt) {
  replicated_pair servers;
  client_options options;
  options.replicas_to_wait = 1;
  options.replica_timeout = 100ms;
  options.sentinel = {{{"127.0.0.1", servers.sentinel.port()}}, "korvex"};
  client redis{url{}, options};

  const auto kept = replicated_set(redis, "claim", "1");
  ASSERT_TRUE(kept && kept->text == "OK");
  // Counted only once the replica had it: it is there at once.
  const auto claim = ask(servers.replica.port(), {"GET", "claim"});
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->text, "1");

  // A replica still connected that no longer acknowledges: the write is not
  // counted, though the master made it; writes that do not wait go on.
  servers.replica.pause();
  EXPECT_FALSE(replicated_set(redis, "claim", "2"));
  EXPECT_EQ(redis.run_sync({"GET", "claim"})->text, "2");
  servers.replica.resume();
  ASSERT_TRUE(test::wait_until([&] { return replicated_set(redis, "claim", "3").has_value(); }));
}

TEST(RedisSentinel, AMasterWithoutReplicasHasNothingToWaitFor) {
  test::redis_server alone;
  client_options options;
  options.replicas_to_wait = 1;
  client redis{*parse_url(alone.url()), options};
  const auto kept = replicated_set(redis, "claim", "1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "OK");
}

TEST(RedisSentinel, AReplicaThatJoinsLaterIsWaitedForFromTheNextWriteOn) {
  test::redis_server master;
  client_options options;
  options.replicas_to_wait = 1;
  options.replica_timeout = 100ms;
  // No idle check in between: only the write's own batch learns of the
  // replica.
  options.idle_check = std::chrono::hours(1);
  client redis{*parse_url(master.url()), options};
  ASSERT_TRUE(replicated_set(redis, "claim", "1"));

  test::redis_server replica{{"--replicaof", "127.0.0.1", std::to_string(master.port())}};
  ASSERT_TRUE(test::wait_until([&] { return master.connected_replicas() == 1; }));
  // Connected but silent: a write counted now would be one a failover to
  // it could lose.
  replica.pause();
  EXPECT_FALSE(replicated_set(redis, "claim", "2"));
  replica.resume();
  ASSERT_TRUE(test::wait_until([&] { return replicated_set(redis, "claim", "3").has_value(); }));
}

}  // namespace
}  // namespace korvex::redis
