/*
 * Builds and parses the frame header around a JSON payload. encode writes a header whose length is
 * zero, appends the payload, then seal_frame writes the real length. decode_header reads the
 * fields back and refuses bad lengths and types. All numbers are big-endian through put_u32 and
 * get_u32.
 */
#include "wire/protocol.h"

#include <random>

namespace sim::wire {

namespace {

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps a byte above 0x7f from sign-extending into the higher bits;
  // needs at least four bytes.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::string encode(frame_type type, std::uint32_t id, const nlohmann::json& payload) {
  std::string frame = open_frame(type, id);
  // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, and non-ASCII
  // text stays unescaped.
  frame += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  seal_frame(frame);
  return frame;
}

std::string open_frame(frame_type type, std::uint32_t id) {
  std::string frame;
  put_u32(frame, 0);
  frame.push_back(static_cast<char>(type));
  put_u32(frame, id);
  return frame;
}

void seal_frame(std::string& frame) {
  std::string length;
  // The length leaves out its own four bytes: a payload "{}" makes an 11-byte frame with length 7.
  put_u32(length, static_cast<std::uint32_t>(frame.size() - 4));
  frame.replace(0, 4, length);
}

std::optional<header> decode_header(std::string_view bytes) {
  if (bytes.size() < header_size) return std::nullopt;
  header result;
  result.body_size = get_u32(bytes);
  // Five is the smallest body, the type and id with an empty payload.
  if (result.body_size < header_size - 4 || result.body_size > max_frame_size) return std::nullopt;
  const auto type = static_cast<std::uint8_t>(bytes[4]);
  // Accepts only the contiguous values from hello (1) to ping (6).
  if (type < static_cast<std::uint8_t>(frame_type::hello) || type > static_cast<std::uint8_t>(frame_type::ping))
    return std::nullopt;
  result.type = static_cast<frame_type>(type);
  result.id = get_u32(bytes.substr(5));
  return result;
}

std::uint64_t random_identity() {
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) | source();
}

}  // namespace sim::wire
