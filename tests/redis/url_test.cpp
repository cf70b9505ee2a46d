#include "redis/url.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::redis {
namespace {

TEST(RedisUrl, ReadsEveryPartOfTheAcceptedForm) {
  struct example {
    std::string text;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
    unsigned db;
  };
  const example examples[] = {
      {"redis://cache.internal", "cache.internal", 6379, "", "", 0},
      {"redis://127.0.0.1:6380", "127.0.0.1", 6380, "", "", 0},
      {"redis://:s3cr@t/x@10.0.0.5:7000/3", "10.0.0.5", 7000, "", "s3cr@t/x", 3},
      {"redis://[::1]:6390/2", "::1", 6390, "", "", 2},
      {"redis://:pw@[fe80::1]", "fe80::1", 6379, "", "pw", 0},
      {"redis://gateway:p:w@d@cache:6380/1", "cache", 6380, "gateway", "p:w@d", 1},
  };
  for (const auto& [text, host, port, user, password, db] : examples) {
    const auto parsed = parse_url(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->host, host) << text;
    EXPECT_EQ(parsed->port, port) << text;
    EXPECT_EQ(parsed->user, user) << text;
    EXPECT_EQ(parsed->password, password) << text;
    EXPECT_EQ(parsed->db, db) << text;
  }
}

TEST(RedisUrl, RefusesAnythingElse) {
  for (const std::string text : {
           "",
           "127.0.0.1:6379",
           "rediss://host",
           "http://host",
           "redis://",
           "redis://:6379",
           "redis://host:",
           "redis://host:0",
           "redis://host:65536",
           "redis://host:63a9",
           "redis://host/",
           "redis://host/-1",
           "redis://host/db",
           "redis://user:@host",
           "redis://:@host",
           "redis://pw@host",
           "redis://[::1",
           "redis://[not-ipv6]:1",
           "redis://[::1]x",
           "redis://::1:6379",
           "redis://ho st",
           "redis://host:1:2",
       }) {
    EXPECT_FALSE(parse_url(text)) << text;
  }
}

TEST(RedisUrl, MaskedShowsTheUserAndThePasswordAsOneStarPerByte) {
  EXPECT_EQ(masked(*parse_url("redis://:s3cret@cache:7000/3")), "redis://:******@cache:7000/3");
  EXPECT_EQ(masked(*parse_url("redis://ops:s3cret@cache")), "redis://***:******@cache:6379");
  EXPECT_EQ(masked(*parse_url("redis://[::1]")), "redis://[::1]:6379");
}

}  // namespace
}  // namespace korvex::redis
