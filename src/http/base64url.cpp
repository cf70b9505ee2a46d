/*
 * Decodes and encodes unpadded base64url through one table built at compile time from the
 * alphabet. Both directions stream bits through a 32-bit accumulator, taking 8 bits per output
 * byte or 6 per output character.
 */
#include "http/base64url.h"

#include <array>
#include <cstdint>

namespace api {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value and every byte outside the alphabet to -1; the check and the
// decoder share it.
constexpr std::array<signed char, 256> values = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}();

}  // namespace

bool is_base64url_character(char c) { return values[static_cast<unsigned char>(c)] >= 0; }

std::optional<std::string> base64url_decode(std::string_view text) {
  // One leftover character carries only 6 bits, too few for a byte: "A" alone is refused, "AA"
  // gives one byte.
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  // Six bits per character: the length says exactly how many bytes come out.
  std::string bytes(text.size() * 3 / 4, '\0');
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const signed char value = values[static_cast<unsigned char>(c)];
    if (value < 0) {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // Bits below a whole byte at the end are dropped, e.g. "QQ" is 12 bits: one byte written, four
    // left.
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes[written++] = static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  return bytes;
}

std::string base64url_encode(const unsigned char* data, std::size_t size) {
  // Rounds up to whole characters: 1 byte gives 2, 2 give 3, 3 give 4.
  std::string text((size * 4 + 2) / 3, '\0');
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      text[written++] = alphabet[(bits >> bit_count) & 0x3f];
    }
  }
  if (bit_count > 0) {
    // The remaining bits are shifted up and padded with zero bits to fill the last character.
    text[written++] = alphabet[(bits << (6 - bit_count)) & 0x3f];
  }
  return text;
}

}  // namespace api
