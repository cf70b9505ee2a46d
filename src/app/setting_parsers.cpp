#include "app/setting_parsers.h"

#include <ios>
#include <locale>
#include <sstream>
#include <string>

namespace korvex {
namespace {

// Formatted extraction of the whole text: leading white space is skipped by
// the extraction itself, trailing white space is allowed, anything else left
// over refuses the text.
template <typename T>
bool extract_whole(std::string_view text, T& value, std::ios_base& (*format)(std::ios_base&)) {
  std::istringstream in{std::string{text}};
  in.imbue(std::locale::classic());
  in >> format >> value;
  if (in.fail()) {
    return false;
  }
  if (!in.eof()) {
    in >> std::ws;
  }
  return in.eof();
}

}  // namespace

template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  // Unsigned extraction quietly wraps "-1" round to the largest value; the
  // signed reading catches that and keeps every setting below 2^63.
  T value{};
  std::int64_t as_signed{};
  if (!extract_whole(text, value, std::dec) || !extract_whole(text, as_signed, std::dec) || as_signed < 0) {
    return std::nullopt;
  }
  return value;
}

template std::optional<std::uint16_t> parse_unsigned(std::string_view);
template std::optional<std::uint32_t> parse_unsigned(std::string_view);
template std::optional<std::uint64_t> parse_unsigned(std::string_view);

std::optional<bool> parse_bool(std::string_view text) {
  bool value{};
  if (extract_whole(text, value, std::boolalpha) || extract_whole(text, value, std::noboolalpha)) {
    return value;
  }
  return std::nullopt;
}

}  // namespace korvex
