#pragma once
// The trade server's wire protocol, shared by the server and the remote
// manager library. Every frame is
//
//   u32 length (big-endian; the bytes after this field, 5 .. max_frame_size)
//   u8  type   (frame_type)
//   u32 id     (big-endian; the read's id, 0 for everything else)
//   payload    (UTF-8 JSON, one object)
//
// A frame outside the bounds or of an unknown type ends the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim::wire {

// Raised whenever the format of a message changes incompatibly.
inline constexpr std::uint32_t protocol_version = 2;
// Bound on the length field: a peer never makes the other buffer more.
inline constexpr std::uint32_t max_frame_size = 16u << 20;
inline constexpr std::size_t header_size = 9;  // length, type, id

enum class frame_type : std::uint8_t {
  hello = 1,    // client: {"protocol", "login", "password", "session", "heartbeat_ms"}
  welcome = 2,  // server: {"protocol", "code", "server", "heartbeat_ms", "remember_ms",
                //          "remember_count", "accepted"};
                // anything but code 0 is followed by the close
  call = 3,     // client: {"op", ...arguments}
  reply = 4,    // server: {"code", "data"} for the call of the same id;
                // {"code", "key", "accepted"} for a send (id 0)
  event = 5,    // server: {"kind", "data"}, pushed in server order
  ping = 6,     // either side, {} : sent when it has sent nothing else for a heartbeat
};

// Heartbeats: each side names its interval in the handshake and sends a
// ping whenever it has been quiet that long; a peer silent for this many of
// its own intervals is taken for dead and its connection ended.
inline constexpr std::uint32_t silent_intervals = 3;
inline constexpr std::uint32_t min_heartbeat_ms = 10;
inline constexpr std::uint32_t max_heartbeat_ms = 3600000;

struct frame {
  frame_type type = frame_type::event;
  std::uint32_t id = 0;
  std::string payload;
};

// The whole frame, header included.
std::string encode(frame_type type, std::uint32_t id, const nlohmann::json& payload);

// A frame written in place, for a payload appended piece by piece: the
// header with its length left open, then that length filled in once the
// payload is whole.
std::string open_frame(frame_type type, std::uint32_t id);
void seal_frame(std::string& frame);

struct header {
  std::uint32_t body_size = 0;  // type, id and payload
  frame_type type = frame_type::event;
  std::uint32_t id = 0;
};

// The header of a frame from its first header_size bytes; nothing when the
// length or the type is out of bounds.
std::optional<header> decode_header(std::string_view bytes);

// A random 64-bit number, drawn once per library session and per server run
// for the handshake, so that either side can tell a restarted peer from the
// same one reconnecting.
std::uint64_t random_identity();

}  // namespace sim::wire
