/*
 * Converts UTF-16 text to UTF-8. Each code unit, or each surrogate pair joined into one code
 * point, is encoded as one to four bytes. Any unpaired surrogate throws std::system_error with
 * illegal_byte_sequence, and nothing is written in its place. The char16_t pointer overload goes
 * through view_of.
 */
#include "json/utf8.h"

#include "mt5/text.h"

#include <system_error>

namespace korvex {
namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

[[noreturn]] void throw_lone_surrogate() {
  throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "lone UTF-16 surrogate");
}

// The bounds pick the byte count. For example, U+00E9 is below 0x800, so it becomes 0xC0 | 3 =
// 0xC3 and then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::string to_utf8(std::u16string_view text) {
  std::string out;
  // This allows one byte per unit, which is exact for ASCII. Longer sequences grow the string.
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    char32_t unit = text[index];
    // Low surrogates that follow a high one are consumed by ++index below, so a low surrogate seen
    // here has no partner.
    if (is_low_surrogate(unit)) throw_lone_surrogate();
    if (is_high_surrogate(unit)) {
      if (index + 1 == text.size() || !is_low_surrogate(text[index + 1])) throw_lone_surrogate();
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the increment
      // skips the low unit.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++index] - 0xDC00);
    }
    append_utf8(out, unit);
  }
  return out;
}

std::string to_utf8(const char16_t* text) { return to_utf8(view_of(text)); }

}  // namespace korvex
