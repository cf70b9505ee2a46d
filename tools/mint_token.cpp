// Prints a bearer token for a login, signed the way the gateway verifies it.
//
//   mint_token [--issuer TEXT] [--key TEXT] [--expires SECONDS] LOGIN
//
// The issuer and key default to KORVEX_TOKEN_ISSUER and KORVEX_TOKEN_KEY;
// without --expires the token does not expire.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "http/sign_token.h"

namespace {

struct options {
  std::string issuer;
  std::string key;
  std::optional<std::chrono::seconds> lifetime;
  std::uint64_t login = 0;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

template <class Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<options> parse(int argc, char** argv) {
  options result{environment("KORVEX_TOKEN_ISSUER"), environment("KORVEX_TOKEN_KEY"), {}, 0};
  std::optional<std::uint64_t> login;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--issuer" && has_value) {
      result.issuer = argv[++i];
    } else if (arg == "--key" && has_value) {
      result.key = argv[++i];
    } else if (arg == "--expires" && has_value) {
      const auto seconds = decimal<std::uint32_t>(argv[++i]);
      if (!seconds) {
        return std::nullopt;
      }
      result.lifetime = std::chrono::seconds(*seconds);
    } else if (!login) {
      login = decimal<std::uint64_t>(arg);
      if (!login) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!login || *login == 0 || result.issuer.empty() || result.key.empty()) {
    return std::nullopt;
  }
  result.login = *login;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const auto opts = parse(argc, argv);
  if (!opts) {
    std::cerr << "usage: mint_token [--issuer TEXT] [--key TEXT] [--expires SECONDS] LOGIN\n"
                 "  LOGIN is a decimal account login other than 0; the issuer and key default\n"
                 "  to KORVEX_TOKEN_ISSUER and KORVEX_TOKEN_KEY and must not be empty.\n";
    return 2;
  }
  std::cout << api::sign_token(opts->login, opts->issuer, opts->key, opts->lifetime) << '\n';
  return 0;
}
