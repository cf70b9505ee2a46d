#include "ws/refusal_text.h"

#include "web/log_guard.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace api {
namespace {

// The library's parse error text is its own wording up to this marker, and
// the client's bytes after it.
constexpr std::string_view quoted_input = "; last read: ";

// Redacts every part of the token long enough to be worth anything: the
// whole, and each of its dot-separated parts.
void redact(std::string& text, std::string_view token) {
  constexpr std::size_t shortest = 8;
  constexpr std::string_view mark = "<token>";
  const auto hide = [&](std::string_view secret) {
    if (secret.size() < shortest) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size())) {
      text.replace(at, secret.size(), mark);
    }
  };
  hide(token);
  for (std::size_t start = 0; start <= token.size();) {
    const std::size_t dot = std::min(token.find('.', start), token.size());
    hide(token.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

std::string refusal_text(const std::exception& error, std::string_view token) {
  std::string text = error.what();
  if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
    text = text.substr(0, text.find(quoted_input));
  }
  redact(text, token);
  return web::log_excerpt(text);
}

}  // namespace api
