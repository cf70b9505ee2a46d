#pragma once
// Text as the Manager API takes and gives it: one UTF-16 unit per byte.
// Names the gateway sends (addresses, passwords, symbols, groups) are ASCII
// in practice; no UTF-8 decoding is done in either direction.

#include <string>
#include <string_view>

namespace korvex {

// Each byte, read as a signed 8-bit value, becomes one unit: 0x00-0x7F keep
// their value, 0x80-0xFF become 0xFF80-0xFFFF.
std::u16string to_wide(std::string_view text);

// Each unit becomes its low 8 bits.
std::string to_narrow(std::u16string_view text);

// A null-terminated string from the library as a view; null reads as empty.
std::u16string_view view_of(const char16_t* text) noexcept;

}  // namespace korvex
