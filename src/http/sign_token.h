#pragma once
// Issues tokens that verify_token accepts: HS256 under `key`, "iss" the
// issuer, "login" the login as a JSON string, "iat" now and, when a lifetime
// is given, "exp" that many seconds later.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace api {

std::string sign_token(std::uint64_t login, std::string_view issuer, std::string_view key,
                       std::optional<std::chrono::seconds> lifetime = std::nullopt);

}  // namespace api
