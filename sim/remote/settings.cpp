/*
 * Reads the optional remote.json in the data folder into settings: a missing file means no remote
 * mode, while an unreadable file, bad JSON, a non-object, an unknown key or an out-of-range value
 * throws std::runtime_error. Keys left out keep the struct's defaults, and heartbeat_ms has the
 * protocol's minimum as its floor.
 */
#include "remote/settings.h"

#include "wire/protocol.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim::remote {

namespace {

// A present key must be a non-negative whole number within least..3600000. It is compared as 64
// bits before narrowing, so 5000000000 is refused rather than cut to 32 bits, and 0 is refused
// when least is 1.
std::uint32_t milliseconds(const nlohmann::json& document, const char* key, std::uint32_t fallback,
                           std::uint32_t least = 1) {
  const auto it = document.find(key);
  if (it == document.end()) return fallback;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() < least || it->get<std::uint64_t>() > 3600000)
    throw std::runtime_error(std::string("remote.json: ") + key + " must be " + std::to_string(least) + "..3600000");
  return it->get<std::uint32_t>();
}

}  // namespace

std::optional<settings> load_settings(const std::filesystem::path& data_folder) {
  const auto file = data_folder / "remote.json";
  std::error_code error;
  // A failing existence check counts as no file, since the error_code overload reports false
  // instead of throwing.
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  std::ifstream in(file);
  if (!in) throw std::runtime_error("remote.json cannot be read");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& failure) {
    throw std::runtime_error(std::string("remote.json: ") + failure.what());
  }
  if (!document.is_object()) throw std::runtime_error("remote.json must hold an object");
  // Every key is checked before any value is read, so a misspelt key fails even when the other
  // values are valid.
  for (const auto& [key, value] : document.items()) {
    if (key != "reconnect_min_ms" && key != "reconnect_max_ms" && key != "call_timeout_ms" && key != "heartbeat_ms")
      throw std::runtime_error("remote.json: unknown key " + key);
  }
  settings result;
  result.reconnect_min_ms = milliseconds(document, "reconnect_min_ms", result.reconnect_min_ms);
  result.reconnect_max_ms = milliseconds(document, "reconnect_max_ms", result.reconnect_max_ms);
  result.call_timeout_ms = milliseconds(document, "call_timeout_ms", result.call_timeout_ms);
  result.heartbeat_ms = milliseconds(document, "heartbeat_ms", result.heartbeat_ms, wire::min_heartbeat_ms);
  // This is checked after both values are loaded, so defaults count too: reconnect_min_ms 6000 on
  // its own fails against the default maximum of 5000.
  if (result.reconnect_max_ms < result.reconnect_min_ms)
    throw std::runtime_error("remote.json: reconnect_max_ms is below reconnect_min_ms");
  return result;
}

}  // namespace sim::remote
