#include "ws/token_expiry.h"

#include "http/base64url.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace api {
namespace {

std::string_view payload_part(std::string_view token) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) throw std::invalid_argument("not a compact token");
  return token.substr(first + 1, second - first - 1);
}

}  // namespace

wall_clock::time_point token_expiry(std::string_view verified_token) {
  const auto payload_text = base64url_decode(payload_part(verified_token));
  if (!payload_text) throw std::invalid_argument("not base64url");
  const auto payload = nlohmann::json::parse(*payload_text);
  const auto exp = payload.find("exp");
  if (exp == payload.end()) return wall_clock::time_point::max();
  // Read as the verifier reads it (an unsigned count of seconds), which
  // refuses the token once the current second is past it.
  const auto seconds = exp->get<std::uint64_t>();
  const auto last_good =
      std::chrono::duration_cast<std::chrono::seconds>(wall_clock::time_point::max().time_since_epoch());
  if (seconds >= static_cast<std::uint64_t>(last_good.count())) return wall_clock::time_point::max();
  return wall_clock::time_point(std::chrono::seconds(seconds + 1));
}

}  // namespace api
