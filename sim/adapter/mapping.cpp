/*
 * Turns engine records into the Manager API's interface objects: each load overload copies a
 * record into the object's data, if it has one, and converts the record's text to UTF-16 beside
 * it, while to_record goes the other way for trade requests.
 */
#include "adapter/mapping.h"

#include "adapter/text.h"

namespace sim {

void load(account_object& object, const account_state& record) { object.data = record; }

// Only these four fields are filled; every other field of the user object keeps whatever it held
// before.
void load(user_object& object, const user_record& record) {
  object.login = record.login;
  object.group = to_utf16(record.group);
  object.name = to_utf16(record.name);
  object.leverage = record.leverage;
}

void load(group_object& object, const group_config& record) {
  object.group = to_utf16(record.name);
  object.currency = to_utf16(record.currency);
  object.currency_digits = record.currency_digits;
  object.margin_call = record.margin_call;
  object.stop_out = record.stop_out;
}

void load(symbol_object& object, const symbol_config& record) {
  object.data = record;
  object.symbol = to_utf16(record.name);
  object.path = to_utf16(record.path);
  object.description = to_utf16(record.description);
  object.currency_base = to_utf16(record.currency_base);
  object.currency_profit = to_utf16(record.currency_profit);
  object.currency_margin = to_utf16(record.currency_margin);
}

void load(order_object& object, const order_record& record) {
  object.data = record;
  object.symbol = to_utf16(record.symbol);
}

void load(position_object& object, const position_record& record) {
  object.data = record;
  object.symbol = to_utf16(record.symbol);
}

void load(deal_object& object, const deal_record& record) {
  object.data = record;
  object.symbol = to_utf16(record.symbol);
  object.comment = to_utf16(record.comment);
}

void load(request_object& object, const trade_request& record) {
  object.data = record;
  object.symbol = to_utf16(record.symbol);
}

// data keeps the UTF-8 symbol it was loaded with, so the symbol is taken from the UTF-16 copy
// instead, and a symbol changed through the interface reaches the engine.
trade_request to_record(const request_object& object) {
  trade_request record = object.data;
  record.symbol = to_utf8(object.symbol);
  return record;
}

}  // namespace sim
