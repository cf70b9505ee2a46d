/*
 * Runs one control command. The line is parsed as JSON, the "cmd" field is looked up in a static
 * table, and the matching handler is called. Handlers validate their fields and throw refusal for
 * bad values. A missing or mistyped field raises a json::exception, which is answered as an
 * invalid command. Only these two exception kinds are turned into replies.
 */
#include "engine/server/control_commands.h"

#include "engine/server/server.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// A refusal of a command, answered as {"ok": false, "error": ...}.
struct refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json ok() { return {{"ok", true}}; }

// The answer of an operation that changes the books, once its change is
// committed or has failed.
json answer_of(MTAPIRES code, const char* refused) {
  // A nonzero code is returned in "code" alongside the error text, so callers can tell the refusal
  // kinds apart.
  if (code == MT_RET_OK) return ok();
  return {{"ok", false},
          {"error", code == server::unwritten_code ? "not written to the database" : refused},
          {"code", code}};
}

std::uint32_t count_of(const json& command) {
  // The default 1 makes an absent "count" mean the next single request. A non-numeric count throws
  // json::exception.
  const auto count = command.value("count", 1);
  if (count < 0) throw refusal("count must not be negative");
  return static_cast<std::uint32_t>(count);
}

json set_price(server& target, const json& command) {
  const auto symbol = command.at("symbol").get<std::string>();
  const double bid = command.at("bid").get<double>();
  const double ask = command.at("ask").get<double>();
  // ask equal to bid is accepted, which means a zero spread.
  if (bid <= 0 || ask < bid) throw refusal("bid must be positive and ask not below it");
  if (!target.feed().set_price(symbol, bid, ask)) throw refusal("unknown symbol " + symbol);
  return ok();
}

json pause_feed(server& target, const json& command, bool paused) {
  // An absent "symbol" becomes the empty string. The server constructor passes the same empty
  // string when it pauses the whole feed.
  const auto symbol = command.value("symbol", std::string());
  if (!target.feed().pause(symbol, paused)) throw refusal("unknown symbol " + symbol);
  return ok();
}

json move_balance(server& target, const json& command, double sign) {
  const double amount = command.at("amount").get<double>();
  // The sign is applied after the check, so both deposit and withdraw take a positive amount. A
  // withdrawal reaches balance_operation as a negative one.
  if (amount <= 0) throw refusal("amount must be positive");
  const auto comment = command.value("comment", std::string(sign > 0 ? "deposit" : "withdrawal"));
  return answer_of(target.balance_operation(command.at("login").get<std::uint64_t>(), sign * amount, comment),
                   "balance operation refused");
}

using command_handler = std::function<json(server&, const json&)>;

const std::map<std::string, command_handler>& handlers() {
  // A function-local static is built once, on first use, and its initialization is thread-safe.
  static const std::map<std::string, command_handler> table = {
      {"ping", [](server&, const json&) { return ok(); }},
      {"price", set_price},
      {"pause", [](server& target, const json& command) { return pause_feed(target, command, true); }},
      {"resume", [](server& target, const json& command) { return pause_feed(target, command, false); }},
      {"deposit", [](server& target, const json& command) { return move_balance(target, command, 1.0); }},
      {"withdraw", [](server& target, const json& command) { return move_balance(target, command, -1.0); }},
      {"disconnect",
       [](server& target, const json&) {
         target.disconnect();
         return ok();
       }},
      {"reconnect",
       [](server& target, const json&) {
         target.restore_connection();
         return ok();
       }},
      {"fail",
       [](server& target, const json& command) {
         target.desk().fail_next(count_of(command), command.at("code").get<MTAPIRES>());
         return ok();
       }},
      {"delay",
       [](server& target, const json& command) {
         target.desk().delay_next(count_of(command), command.at("ms").get<std::uint32_t>());
         return ok();
       }},
      {"drop",
       [](server& target, const json& command) {
         target.desk().drop_next(count_of(command));
         return ok();
       }},
      {"rollover", [](server& target, const json&) { return answer_of(target.force_rollover(), "refused"); }},
  };
  return table;
}

}  // namespace

std::string run_control_command(server& target, const std::string& line) {
  json reply;
  try {
    const json command = json::parse(line);
    const auto name = command.at("cmd").get<std::string>();
    const auto handler = handlers().find(name);
    reply = handler == handlers().end() ? json{{"ok", false}, {"error", "unknown command " + name}}
                                        : handler->second(target, command);
  } catch (const refusal& error) {
    reply = {{"ok", false}, {"error", error.what()}};
  } catch (const json::exception& error) {
    reply = {{"ok", false}, {"error", std::string("invalid command: ") + error.what()}};
  }
  // dump() without an indent produces no newlines, so each answer stays a single line on the
  // endpoint.
  return reply.dump();
}

}  // namespace sim
