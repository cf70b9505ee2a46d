/*
 * Stores each request field as text in one map: setters format the value and getters parse it
 * back. A field never set is absent and reads as zero.
 */
#include "recording_request.h"

#include "mt5/text.h"

#include <charconv>

namespace korvex::testing {

// With no format given, to_chars writes the shortest text that parses back to the same double, so
// 1.1 is stored as "1.1". The 32-byte buffer holds any such text.
std::string price_text(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void recording_request::Symbol(const MTAPISTR* symbol) {
  symbol_ = view_of(symbol);
  fields_["symbol"] = to_narrow(symbol_);
}

void recording_request::set_price(const std::string& name, double value) { fields_[name] = price_text(value); }

std::uint64_t recording_request::number(const std::string& name) const {
  const auto found = fields_.find(name);
  // A missing name answers 0 instead of throwing, which matches a fresh request.
  return found == fields_.end() ? 0 : std::stoull(found->second);
}

double recording_request::price(const std::string& name) const {
  const auto found = fields_.find(name);
  return found == fields_.end() ? 0.0 : std::stod(found->second);
}

}  // namespace korvex::testing
