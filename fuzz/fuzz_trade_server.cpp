// The simulator's trade server reading what a manager sends, on arbitrary
// bytes cut into frames as a session cuts its stream: each header through
// decode_header, held to the length and type rules read here apart; each
// payload through the hello and call parsers; a dealer request's key and
// request; every other call answered by a real engine. Nothing may raise out
// of them (a session would drop its manager), so any exception is a crash.

#include "engine/server/server.h"
#include "engine/world/world_file.h"
#include "fuzz_support.h"
#include "trade_server/calls.h"
#include "trade_server/messages.h"
#include "wire/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using nlohmann::json;
namespace wire = sim::wire;

// Ends the run on a broken rule, so libFuzzer keeps the input.
void check(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

// A connected engine on a data folder of its own, removed when the run ends.
// Its world is the built-in one except for the chart history: a chart read
// builds a bar for every minute of the history its window covers, and with
// the built-in month (43 200 bars) any wide window would cost more than all
// the other reads together. A day bounds every chart read to 1 440 history
// bars, built by the same code. History pages stay cheap on their own: this
// engine never deals, so it has none.
class engine_folder {
 public:
  engine_folder() : path_(make_folder()) {
    std::ofstream(path_ / "world.json") << R"({"bar_history_days": 1})";
    engine_ = std::make_unique<sim::server>(path_, [](const sim::event&) {});
    const sim::world world = sim::load_world(path_);
    check(engine_->connect("trade-server:1", world.manager_login, world.manager_password, 60000) == MT_RET_OK,
          "the manager of the world connects");
  }
  ~engine_folder() {
    engine_.reset();
    std::filesystem::remove_all(path_);
  }
  engine_folder(const engine_folder&) = delete;
  engine_folder& operator=(const engine_folder&) = delete;

  sim::server& engine() { return *engine_; }

 private:
  static std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "a data folder can be made");
    return pattern;
  }

  const std::filesystem::path path_;
  std::unique_ptr<sim::server> engine_;
};

sim::server& engine() {
  static engine_folder folder;
  return folder.engine();
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A header is taken exactly when its length (which counts the type and the
// id) and its type are within the protocol's bounds, and then as sent.
void check_header(std::string_view bytes, const std::optional<wire::header>& header) {
  const std::uint32_t length = big_endian(bytes);
  const auto type = static_cast<std::uint8_t>(bytes[4]);
  const bool valid = length >= wire::header_size - 4 && length <= wire::max_frame_size &&
                     type >= static_cast<std::uint8_t>(wire::frame_type::hello) &&
                     type <= static_cast<std::uint8_t>(wire::frame_type::ping);
  check(header.has_value() == valid, "a header is taken exactly when its length and type are in bounds");
  if (!header) return;
  check(header->body_size == length && static_cast<std::uint8_t>(header->type) == type &&
            header->id == big_endian(bytes.substr(5)),
        "a header is read as sent");
}

// Every payload goes through both parsers whatever its frame's type, so the
// fuzzer need not find the type byte before it reaches either.
void read_payload(std::string_view payload) {
  if (const auto hello = sim::trade::parse_hello(payload)) {
    const auto heartbeat = static_cast<std::uint64_t>(hello->heartbeat.count());
    check(heartbeat >= wire::min_heartbeat_ms && heartbeat <= wire::max_heartbeat_ms,
          "a hello's heartbeat is within bounds");
  }
  const auto call = sim::trade::parse_call(payload);
  if (!call) return;
  check(call->is_object() && call->contains("op") && (*call)["op"].is_string(), "a call names its operation");
  if ((*call)["op"] == "send") {
    sim::trade::send_key(*call);
    sim::trade::send_request(*call);
    return;
  }
  const json answer = json::parse(sim::trade::reply_to_read(engine(), 1, *call).substr(wire::header_size));
  const auto code = answer.find("code");
  // The codes are an enumeration, which this JSON library stores as signed
  // numbers; on the wire they read the same as unsigned ones.
  check(code != answer.end() && code->is_number_integer() && code->get<std::int64_t>() >= 0,
        "a read is answered with a code");
  // The engine stays connected: a read is answered, or refused for its
  // operation or arguments.
  const auto value = code->get<std::int64_t>();
  check(value == MT_RET_OK ? answer.contains("data") : value == MT_RET_ERR_PARAMS,
        "a read is answered with data or refused for its arguments");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream = fuzz::text(data, size);
  while (stream.size() >= wire::header_size) {
    const auto header = wire::decode_header(stream);
    check_header(stream, header);
    // A session ends the connection at a refused header and waits for the
    // rest of a frame that has not all come.
    if (!header) break;
    const std::size_t frame_size = 4 + std::size_t{header->body_size};
    if (stream.size() < frame_size) break;
    read_payload(stream.substr(wire::header_size, frame_size - wire::header_size));
    stream.remove_prefix(frame_size);
  }
  return 0;
}
