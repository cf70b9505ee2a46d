/*
 * Turns the client's single registration text into a client_message. The JSON is parsed once, and
 * the token and the symbol list are required members. Two helpers read the optional numbering
 * request and the optional resume request. Each of these is either absent, valid, or rejected with
 * an exception whose text names the accepted form.
 */
#include "ws/client_message.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace api {
namespace {

sequence_request read_sequence(const nlohmann::json& document) {
  const auto sequence = document.find("sequence");
  // A "sequence" that is present but false counts as absent; a non-boolean value makes get<bool>
  // throw the JSON library's type error.
  if (sequence == document.end() || !sequence->get<bool>()) return std::nullopt;
  const auto heartbeat = document.find("heartbeat_ms");
  if (heartbeat == document.end()) return default_heartbeat;
  // A fractional or string "heartbeat_ms", or one outside the bounds (500 or 60001, say), falls
  // through to the throw below.
  if (heartbeat->is_number_integer()) {
    const auto period = std::chrono::milliseconds(heartbeat->get<std::int64_t>());
    if (period >= shortest_heartbeat && period <= longest_heartbeat) return period;
  }
  throw std::out_of_range("heartbeat_ms must be a whole number from " + std::to_string(shortest_heartbeat.count()) +
                          " to " + std::to_string(longest_heartbeat.count()));
}

std::optional<resume_point> read_resume(const nlohmann::json& document) {
  const auto resume = document.find("resume");
  if (resume == document.end()) return std::nullopt;
  if (resume->is_object() && resume->size() == 1) {
    const std::string& key = resume->begin().key();
    const nlohmann::json& value = resume->begin().value();
    if (key == "after_deal" && value.is_number_unsigned()) return resume_point{value.get<std::uint64_t>(), {}};
    // Values above the int64 maximum are refused so that the conversion to the signed field cannot
    // wrap: 9223372036854775808 throws, while 9223372036854775807 is accepted.
    if (key == "after_time_msc" && value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
      return resume_point{{}, value.get<std::int64_t>()};
    }
  }
  // Reached for a non-object, for an object with zero or two members, for an unknown key, or for a
  // value that is negative, fractional or too large.
  throw std::invalid_argument(R"(resume must be {"after_deal": <ticket>} or {"after_time_msc": <milliseconds>})");
}

}  // namespace

client_message parse_client_message(const std::string& data, bool is_binary) {
  // Checked before parsing, so an empty text gets this error rather than the JSON library's parse
  // error.
  if (data.empty() || is_binary) throw empty_message_error();
  const auto document = nlohmann::json::parse(data);
  client_message message;
  message.token = document.at("token").get<std::string>();
  // Read as an array first: a JSON object would otherwise be taken for a
  // set of its keys.
  const auto symbols = document.at("symbols").get<std::vector<std::string>>();
  message.symbols = symbol_set(symbols.begin(), symbols.end());
  message.sequence = read_sequence(document);
  message.resume = read_resume(document);
  return message;
}

}  // namespace api
