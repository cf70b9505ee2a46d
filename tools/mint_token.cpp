// Prints a bearer token for a login, signed the way the gateway verifies it.
//
//   mint_token [--issuer TEXT] [--key TEXT | --private-key PEM_FILE]
//              [--expires SECONDS] [--kid TEXT] [--scope TEXT] [--aud TEXT]
//              [--jti TEXT] LOGIN
//
// The issuer and key default to KORVEX_TOKEN_ISSUER and KORVEX_TOKEN_KEY;
// without --expires the token does not expire. --private-key signs RS256
// with an RSA key and ES256 with an EC P-256 key instead of HS256 with the
// key; the others add the header's "kid" and the claims of the same names.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "http/sign_token.h"

namespace {

struct options {
  std::string issuer;
  std::string key;
  std::optional<std::chrono::seconds> lifetime;
  api::token_extras extras;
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

// The algorithm a PEM private key signs with; nothing for a key that is not
// RSA or EC on P-256.
std::optional<std::string> private_key_algorithm(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (key && EVP_PKEY_is_a(key.get(), "RSA")) return "RS256";
  char curve[32] = {};
  if (key && EVP_PKEY_is_a(key.get(), "EC") &&
      EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, nullptr) == 1 &&
      std::string_view(curve) == "prime256v1") {
    return "ES256";
  }
  return std::nullopt;
}

// Reads a PEM private key into `result`; false when it cannot be used.
bool use_private_key(const char* path, options& result) {
  std::ifstream file(path, std::ios::binary);
  std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto algorithm = private_key_algorithm(pem);
  if (!algorithm) return false;
  result.key = std::move(pem);
  result.extras.algorithm = *algorithm;
  return true;
}

std::optional<options> parse(int argc, char** argv) {
  options result{environment("KORVEX_TOKEN_ISSUER"), environment("KORVEX_TOKEN_KEY"), {}, {}, 0};
  const std::pair<std::string_view, std::string*> texts[] = {
      {"--issuer", &result.issuer},       {"--key", &result.key},
      {"--kid", &result.extras.kid},      {"--scope", &result.extras.scope},
      {"--aud", &result.extras.audience}, {"--jti", &result.extras.jti}};
  std::optional<std::uint64_t> login;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    const auto text = std::find_if(std::begin(texts), std::end(texts), [&](const auto& t) { return t.first == arg; });
    if (text != std::end(texts) && has_value) {
      *text->second = argv[++i];
    } else if (arg == "--private-key" && has_value) {
      if (!use_private_key(argv[++i], result)) {
        return std::nullopt;
      }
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
    std::cerr << "usage: mint_token [--issuer TEXT] [--key TEXT | --private-key PEM_FILE] [--expires SECONDS]\n"
                 "                  [--kid TEXT] [--scope TEXT] [--aud TEXT] [--jti TEXT] LOGIN\n"
                 "  LOGIN is a decimal account login other than 0; the issuer and key default\n"
                 "  to KORVEX_TOKEN_ISSUER and KORVEX_TOKEN_KEY and must not be empty.\n"
                 "  --private-key signs RS256 with an RSA key, ES256 with an EC P-256 key.\n";
    return 2;
  }
  try {
    std::cout << api::sign_token(opts->login, opts->issuer, opts->key, opts->lifetime, opts->extras) << '\n';
  } catch (const std::exception& error) {
    std::cerr << "mint_token: cannot sign: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
