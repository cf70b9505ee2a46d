/*
 * Maps narrow text to the Manager API's UTF-16 units and back, one byte per unit, and views
 * library strings with null read as empty.
 */
#include "mt5/text.h"

#include <cstdint>

namespace korvex {

std::u16string to_wide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char byte : text) {
    // Casting through int8 and then int16 sign-extends, so byte 0xE9 becomes 0xFFE9; to_narrow's
    // 0xFF mask turns it back into 0xE9.
    wide.push_back(static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(byte))));
  }
  return wide;
}

std::string to_narrow(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

std::u16string_view view_of(const char16_t* text) noexcept {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace korvex
