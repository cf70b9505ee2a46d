/*
 * Converts between the engine's UTF-8 and the interface's UTF-16 text one code point at a time.
 * Malformed input never stops a conversion: bad UTF-8 bytes and unpaired UTF-16 surrogates each
 * become U+FFFD and decoding goes on after them. Both directions encode through the two append
 * helpers below.
 */
#include "adapter/text.h"

namespace sim {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Picks the byte count from the code point's range; for example U+20AC is at least 0x800 and below
// 0x10000, so it takes three bytes, E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Above the BMP a code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void append_utf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

}  // namespace

std::u16string to_utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A continuation byte (10xxxxxx) or a byte of F8 and up cannot start a sequence and gets
    // length 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // A bad lead byte, or a sequence cut short by the end of the text, costs one U+FFFD and one
    // byte, so each byte of a cut-off tail becomes its own replacement.
    if (length == 0 || i + length > text.size()) {
      append_utf16(out, replacement);
      ++i;
      continue;
    }
    // The lead byte keeps 0x7F >> length bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    append_utf16(out, valid && code <= 0x10FFFF ? code : replacement);
    // After a bad continuation byte only the lead byte is skipped, so the byte that broke the
    // sequence is read again as a possible new lead.
    i += valid ? length : 1;
  }
  return out;
}

std::string to_utf8(const MTAPISTR* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    const char16_t unit = *text;
    // For the last unit, text[1] is the terminating zero, which fails the low-surrogate range
    // test, so a trailing high surrogate becomes U+FFFD.
    if (unit >= 0xD800 && unit < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[1] - 0xDC00));
      ++text;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string to_utf8(const std::u16string& text) { return to_utf8(text.c_str()); }

std::u16string_view view_of(const MTAPISTR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace sim
