#include "redis/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/redis_server.h"
#include "support/wait_until.h"

namespace korvex::redis {
namespace {

using namespace std::chrono_literals;

// The states a client told, in order.
class state_log {
 public:
  client_options options(std::chrono::milliseconds command_timeout = 1s) {
    client_options settings;
    settings.command_timeout = command_timeout;
    settings.idle_check = 50ms;
    settings.on_state_change = [this](bool up) {
      const std::lock_guard lock(mutex_);
      states_.push_back(up);
    };
    return settings;
  }
  std::vector<bool> states() const {
    const std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> states_;
};

client::command words(std::initializer_list<std::string> list) { return client::command(list); }

TEST(RedisClient, CopiesEveryKindOfReply) {
  test::redis_server server;
  client redis{*parse_url(server.url()), {}};
  // Bytes that a C string would cut short.
  const std::string binary{"a\0b\r\nc", 6};
  ASSERT_EQ(redis.run_sync(words({"SET", "k", binary}))->text, "OK");
  const auto value = redis.run_sync(words({"GET", "k"}));
  EXPECT_EQ(value->type, reply::kind::string);
  EXPECT_EQ(value->text, binary);
  EXPECT_EQ(redis.run_sync(words({"GET", "missing"}))->type, reply::kind::nil);
  EXPECT_EQ(redis.run_sync(words({"INCRBY", "n", "-7"}))->integer, -7);
  const auto list = redis.run_sync(words({"MGET", "k", "missing"}));
  ASSERT_EQ(list->type, reply::kind::array);
  ASSERT_EQ(list->elements.size(), 2u);
  EXPECT_EQ(list->elements[0].text, binary);
  EXPECT_EQ(list->elements[1].type, reply::kind::nil);
  const auto error = redis.run_sync(words({"INCR", "k"}));
  EXPECT_TRUE(error->is_error());
  EXPECT_TRUE(redis.up());
}

TEST(RedisClient, MatchesRepliesToCommandsUnderConcurrentUse) {
  test::redis_server server;
  client redis{*parse_url(server.url()), {}};
  constexpr int threads = 4;
  constexpr int each = 500;
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const std::string word = std::to_string(t) + ":" + std::to_string(i);
        redis.run({"ECHO", word}, [&, word](std::optional<reply> echoed) {
          if (!echoed || echoed->text != word) ++wrong;
          ++answered;
        });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(test::wait_until([&] { return answered == threads * each; }));
  EXPECT_EQ(wrong, 0);
}

TEST(RedisClient, LoadsAScriptThatRedisDoesNotKnow) {
  test::redis_server server;
  client redis{*parse_url(server.url()), {}};
  const script add{"return redis.call('INCRBY', KEYS[1], ARGV[1])"};
  const auto eval_sync = [&] {
    std::promise<std::optional<reply>> result;
    redis.eval(add, {"total"}, {"5"}, [&](std::optional<reply> value) { result.set_value(std::move(value)); });
    return result.get_future().get();
  };
  EXPECT_EQ(eval_sync()->integer, 5);
  const auto known = redis.run_sync(words({"SCRIPT", "EXISTS", add.sha1()}));
  ASSERT_EQ(known->elements.size(), 1u);
  EXPECT_EQ(known->elements[0].integer, 1);
  ASSERT_FALSE(redis.run_sync(words({"SCRIPT", "FLUSH"}))->is_error());
  EXPECT_EQ(eval_sync()->integer, 10);
}

TEST(RedisClient, AnOutageIsToldOnceRefusedAtOnceAndEndsByItself) {
  test::redis_server server;
  state_log log;
  client redis{*parse_url(server.url()), log.options()};
  ASSERT_EQ(redis.run_sync(words({"PING"}))->text, "PONG");

  server.stop();
  // Noticed without traffic.
  ASSERT_TRUE(test::wait_until([&] { return !redis.up(); }));
  bool refused_at_once = false;
  redis.run({"PING"}, [&](std::optional<reply> value) { refused_at_once = !value; });
  EXPECT_TRUE(refused_at_once);

  server.start();
  ASSERT_TRUE(test::wait_until([&] { return redis.up(); }));
  EXPECT_EQ(redis.run_sync(words({"PING"}))->text, "PONG");
  EXPECT_EQ(log.states(), (std::vector<bool>{true, false, true}));
}

TEST(RedisClient, AServerThatStopsAnsweringEndsItsCommandsAndFillsNoQueueBeyondTheBound) {
  test::redis_server server;
  state_log log;
  auto settings = log.options(300ms);
  settings.queue_bound = 3;
  client redis{*parse_url(server.url()), settings};
  ASSERT_EQ(redis.run_sync(words({"PING"}))->text, "PONG");

  server.pause();
  constexpr int sent = 15;
  std::atomic<int> failed{0};
  // A refusal at once runs on the caller's thread, any other end on the
  // client's.
  std::atomic<int> refused_at_once{0};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < sent; ++i) {
    redis.run({"PING"}, [&](std::optional<reply> value) {
      if (value) return;
      ++failed;
      if (std::this_thread::get_id() == caller) ++refused_at_once;
    });
  }
  // At most one batch in flight and one queue, each within the bound.
  EXPECT_GE(refused_at_once, sent - 2 * 3);
  // The rest end with the command time-out, none with a reply.
  ASSERT_TRUE(test::wait_until([&] { return failed == sent; }));
  EXPECT_FALSE(redis.up());

  server.resume();
  ASSERT_TRUE(test::wait_until([&] { return redis.up(); }));
  EXPECT_EQ(redis.run_sync(words({"PING"}))->text, "PONG");
  EXPECT_EQ(log.states(), (std::vector<bool>{true, false, true}));
}

TEST(RedisClient, AServerThatAnswersPingButHoldsScriptsIsOneOutageNotAFlapping) {
  test::redis_server server;
  state_log log;
  client redis{*parse_url(server.url()), log.options(200ms)};
  ASSERT_TRUE(test::wait_until([&] { return redis.up(); }));
  client pauser{*parse_url(server.url()), {}};
  // As a failover pauses a master: reads and PING answered, writes and
  // scripts held.
  ASSERT_FALSE(pauser.run_sync(words({"CLIENT", "PAUSE", "2000", "WRITE"}))->is_error());
  const script one{"return 1"};
  const auto end = std::chrono::steady_clock::now() + 3s;
  // Scripts every 20 ms, as keyed trades send them, through the pause and
  // past it.
  for (int i = 0; i < 300 && std::chrono::steady_clock::now() < end; ++i) {
    redis.eval(one, {}, {}, {});
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(test::wait_until([&] { return redis.up(); }));
  // Shared with the handler, which may still be returning when the test
  // goes on.
  const auto answer = std::make_shared<std::promise<std::optional<reply>>>();
  auto answered = answer->get_future();
  redis.eval(one, {}, {}, [answer](std::optional<reply> value) { answer->set_value(std::move(value)); });
  const auto value = answered.get();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->integer, 1);
  EXPECT_EQ(log.states(), (std::vector<bool>{true, false, true})) << "one outage, told once each way";
}

TEST(RedisClient, SpeaksToAServerThatWantsAPasswordAUserAndADatabase) {
  test::redis_server server;
  client plain{*parse_url(server.url()), {}};
  ASSERT_FALSE(plain.run_sync(words({"CONFIG", "SET", "requirepass", "pa ss"}))->is_error());
  ASSERT_FALSE(plain.run_sync(words({"ACL", "SETUSER", "gateway", "on", ">gw pass", "~*", "+@all"}))->is_error());
  ASSERT_FALSE(plain.run_sync(words({"SET", "where", "db0"}))->is_error());

  client named{*parse_url("redis://gateway:gw pass@127.0.0.1:" + std::to_string(server.port())), {}};
  const auto who = named.run_sync(words({"ACL", "WHOAMI"}));
  ASSERT_TRUE(who) << "the user was refused";
  EXPECT_EQ(who->text, "gateway");

  auto where = *parse_url(server.url());
  where.password = "pa ss";
  where.db = 2;
  client secured{where, {}};
  ASSERT_FALSE(secured.run_sync(words({"SET", "where", "db2"}))->is_error());
  where.db = 0;
  client first{where, {}};
  EXPECT_EQ(first.run_sync(words({"GET", "where"}))->text, "db0");

  where.password = "wrong";
  client refused{where, {}};
  EXPECT_FALSE(refused.run_sync(words({"PING"})));
  EXPECT_FALSE(refused.up());
}

}  // namespace
}  // namespace korvex::redis
