#pragma once
// What the log may say about a client message that was refused: a bounded
// excerpt of the reason, without the content of a document that failed to
// parse (the JSON library quotes what it read last, which may be a token)
// and without any part of the message's token.

#include <exception>
#include <string>
#include <string_view>

namespace api {

// `token` is the message's token when it was read, else empty.
std::string refusal_text(const std::exception& error, std::string_view token);

}  // namespace api
