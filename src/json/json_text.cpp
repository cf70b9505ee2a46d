#include "json/json_text.h"

#include "json/utf8.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace korvex::json_text {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// An ASCII character as the JSON library writes it: quote, backslash and
// the control characters escaped, its short escapes where it has them.
void append_ascii(std::string& out, char16_t unit) {
  switch (unit) {
    case u'"':
      out += "\\\"";
      return;
    case u'\\':
      out += "\\\\";
      return;
    case u'\b':
      out += "\\b";
      return;
    case u'\f':
      out += "\\f";
      return;
    case u'\n':
      out += "\\n";
      return;
    case u'\r':
      out += "\\r";
      return;
    case u'\t':
      out += "\\t";
      return;
    default:
      if (unit < 0x20) {
        out += "\\u00";
        out += hex_digits[unit >> 4];
        out += hex_digits[unit & 0xF];
      } else {
        out += static_cast<char>(unit);
      }
  }
}

bool needs_no_escape(char16_t unit) { return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\'; }

}  // namespace

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest-digits writer, so the digits are its digits.
  char digits[64];
  out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

void append_string(std::string& out, std::u16string_view text) {
  out += '"';
  std::size_t index = 0;
  // Most platform text is plain ASCII: copied without a detour through a
  // UTF-8 string, runs that need no escape in one step.
  while (index < text.size() && text[index] < 0x80) {
    std::size_t end = index;
    while (end < text.size() && needs_no_escape(text[end])) ++end;
    if (end == index) {
      append_ascii(out, text[index++]);
      continue;
    }
    const std::size_t at = out.size();
    out.resize(at + (end - index));
    for (std::size_t i = index; i < end; ++i) out[at + (i - index)] = static_cast<char>(text[i]);
    index = end;
  }
  if (index < text.size()) {
    // The rest is converted whole; only ASCII characters are ever escaped,
    // and UTF-8 keeps them as single bytes.
    for (const char byte : to_utf8(text.substr(index))) {
      const auto unit = static_cast<unsigned char>(byte);
      if (unit < 0x80) {
        append_ascii(out, unit);
      } else {
        out += byte;
      }
    }
  }
  out += '"';
}

}  // namespace korvex::json_text
