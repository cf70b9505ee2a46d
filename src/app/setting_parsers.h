#pragma once
// Strict readers for setting values given as text. Each returns nothing when
// the text is not a clean value of its type, so a caller can treat a bad
// value exactly like a missing one.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// A decimal number in the classic locale, white space allowed around it.
// Refused: no digits, other characters, a value too large for T, and any
// text that is negative or beyond the signed 64-bit range.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text);

extern template std::optional<std::uint16_t> parse_unsigned(std::string_view);
extern template std::optional<std::uint32_t> parse_unsigned(std::string_view);
extern template std::optional<std::uint64_t> parse_unsigned(std::string_view);

// "true" or "false" (lower case), else 1 or 0; trailing white space allowed.
std::optional<bool> parse_bool(std::string_view text);

}  // namespace korvex
