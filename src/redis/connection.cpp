/*
 * Wraps the blocking protocol library for the rest of the code. opened makes a context whose
 * connect and later reads and writes are bounded by time-outs. exchange_one passes the words
 * through arguments as an argv call, and turns the library's reply into a plain reply with copied.
 * The raw reply is freed right after the copy, so callers hold only values.
 */
#include "redis/connection.h"

#include <sys/time.h>

namespace korvex::redis {
namespace {

timeval as_timeval(std::chrono::milliseconds span) {
  // Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
  return timeval{static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>(span.count() % 1000 * 1000)};
}

}  // namespace

arguments::arguments(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    // The pointers point into `words`, so an arguments must not outlive that vector; the lengths
    // let a word hold zero bytes.
    pointers.push_back(word.data());
    lengths.push_back(word.size());
  }
}

reply copied(const redisReply& raw) {
  reply value;
  switch (raw.type) {
    case REDIS_REPLY_INTEGER:
      value.type = reply::kind::integer;
      value.integer = raw.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      value.type = reply::kind::string;
      value.text.assign(raw.str, raw.len);
      break;
    case REDIS_REPLY_ERROR:
      value.type = reply::kind::error;
      value.text.assign(raw.str, raw.len);
      break;
    case REDIS_REPLY_ARRAY:
      value.type = reply::kind::array;
      // Recurses into each element, so nested arrays keep their shape; nil and any type not listed
      // leave the reply nil.
      for (std::size_t i = 0; i < raw.elements; ++i) value.elements.push_back(copied(*raw.element[i]));
      break;
    default:
      break;
  }
  return value;
}

connection opened(const std::string& host, std::uint16_t port, std::chrono::milliseconds connect_timeout,
                  std::chrono::milliseconds command_timeout) {
  connection made{redisConnectWithTimeout(host.c_str(), port, as_timeval(connect_timeout))};
  // A context with err set is not null but failed; returning nullptr frees it through the deleter.
  if (!made || made->err != 0) return nullptr;
  if (redisSetTimeout(made.get(), as_timeval(command_timeout)) != REDIS_OK) return nullptr;
  redisEnableKeepAlive(made.get());
  return made;
}

std::optional<reply> exchange_one(redisContext& context, const std::vector<std::string>& words) {
  arguments command{words};
  auto* raw = static_cast<redisReply*>(
      redisCommandArgv(&context, command.count(), command.pointers.data(), command.lengths.data()));
  // A null reply means the connection failed, not that Redis answered with an error.
  if (raw == nullptr) return std::nullopt;
  reply value = copied(*raw);
  freeReplyObject(raw);
  return value;
}

}  // namespace korvex::redis
