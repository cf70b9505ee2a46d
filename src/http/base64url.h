#pragma once
// Unpadded base64url, the encoding of a compact token's parts and of the
// numbers and secrets in a JSON Web Key.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// True for the 64 characters of the alphabet.
bool is_base64url_character(char c);

// The bytes of `text`; nullopt for a character outside the alphabet or a
// length that no encoding has.
std::optional<std::string> base64url_decode(std::string_view text);

std::string base64url_encode(const unsigned char* data, std::size_t size);

}  // namespace api
