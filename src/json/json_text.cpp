#include "json/json_text.h"

#include "json/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::json_text {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// An ASCII character as the JSON library writes it: quote, backslash and
// the control characters escaped, its short escapes where it has them.
// Writes at most six characters at `at`; answers their end.
char* write_ascii(char* at, char16_t unit) {
  const auto pair = [at](char escaped) {
    at[0] = '\\';
    at[1] = escaped;
    return at + 2;
  };
  switch (unit) {
    case u'"':
      return pair('"');
    case u'\\':
      return pair('\\');
    case u'\b':
      return pair('b');
    case u'\f':
      return pair('f');
    case u'\n':
      return pair('n');
    case u'\r':
      return pair('r');
    case u'\t':
      return pair('t');
    default:
      if (unit < 0x20) {
        at = std::copy_n("\\u00", 4, at);
        at[0] = hex_digits[unit >> 4];
        at[1] = hex_digits[unit & 0xF];
        return at + 2;
      }
      *at = static_cast<char>(unit);
      return at + 1;
  }
}

bool needs_no_escape(char16_t unit) { return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\'; }

// The most a string of `units` UTF-16 units takes: its quotes, and six
// characters a unit (an escape of a control character; UTF-8 takes at most
// three bytes for a unit).
std::size_t string_room(std::size_t units) { return 2 + 6 * units; }

// `text` quoted and escaped at `at`, which has string_room(text.size())
// characters of room; answers the end.
char* write_string(char* at, std::u16string_view text) {
  *at++ = '"';
  std::size_t index = 0;
  // Most platform text is plain ASCII: copied without a detour through a
  // UTF-8 string.
  for (; index < text.size() && text[index] < 0x80; ++index) {
    const char16_t unit = text[index];
    if (needs_no_escape(unit)) {
      *at++ = static_cast<char>(unit);
    } else {
      at = write_ascii(at, unit);
    }
  }
  if (index < text.size()) {
    // The rest is converted whole; only ASCII characters are ever escaped,
    // and UTF-8 keeps them as single bytes.
    for (const char byte : to_utf8(text.substr(index))) {
      const auto unit = static_cast<unsigned char>(byte);
      if (unit < 0x80) {
        at = write_ascii(at, unit);
      } else {
        *at++ = byte;
      }
    }
  }
  *at++ = '"';
  return at;
}

// The number at `at`, which has max_number_length characters of room;
// answers the end.
char* write_number(char* at, double value) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, at);
  // The library's own shortest-digits writer, so the digits are its digits.
  return nlohmann::detail::to_chars(at, at + max_number_length, value);
}

}  // namespace

void append_number(std::string& out, double value) {
  char digits[max_number_length];
  out.append(digits, write_number(digits, value));
}

void append_string(std::string& out, std::u16string_view text) {
  text_cursor cursor(out, 0);
  cursor.string(text);
}

text_cursor::text_cursor(std::string& out, std::size_t hint) : out_(out) {
  const std::size_t start = out_.size();
  out_.resize(start + hint);
  at_ = out_.data() + start;
  end_ = out_.data() + out_.size();
}

void text_cursor::grow(std::size_t length) {
  const auto written = static_cast<std::size_t>(at_ - out_.data());
  out_.resize(std::max(2 * out_.size(), written + length));
  at_ = out_.data() + written;
  end_ = out_.data() + out_.size();
}

void text_cursor::number(double value) {
  room(max_number_length);
  at_ = write_number(at_, value);
}

void text_cursor::string(std::u16string_view text) {
  room(string_room(text.size()));
  at_ = write_string(at_, text);
}

void text_cursor::word(std::string_view word) {
  room(word.size() + 2);
  *at_++ = '"';
  at_ = std::copy(word.begin(), word.end(), at_);
  *at_++ = '"';
}

}  // namespace korvex::json_text
