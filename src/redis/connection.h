#pragma once
// The protocol library's blocking connection as the client and the sentinel
// look-ups use it: made with time-outs, commands given as words that may
// hold any byte, replies copied out as plain values.

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "redis/reply.h"

namespace korvex::redis {

struct context_free {
  void operator()(redisContext* context) const { redisFree(context); }
};
using connection = std::unique_ptr<redisContext, context_free>;

// A command as the protocol library takes it: pointers to its words and
// their lengths.
struct arguments {
  explicit arguments(const std::vector<std::string>& words);
  int count() const { return static_cast<int>(pointers.size()); }

  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
};

reply copied(const redisReply& raw);

// A connection to host:port whose connect and every read and write are
// bounded by the time-outs; none when it cannot be made.
connection opened(const std::string& host, std::uint16_t port, std::chrono::milliseconds connect_timeout,
                  std::chrono::milliseconds command_timeout);

// Sends one command and waits for its reply; nothing when the connection
// failed on the way.
std::optional<reply> exchange_one(redisContext& context, const std::vector<std::string>& words);

}  // namespace korvex::redis
