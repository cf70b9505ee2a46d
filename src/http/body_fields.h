#pragma once
// Fields of a JSON request body. Every failure is the JSON library's own
// exception (a std::exception), which the route error rule answers with 500.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace api {

// The whole body as one strict JSON document; throws the library's parse error.
nlohmann::json parse_body(std::string_view body);

// A required top-level field of the body. A body that is not an object throws
// the library's type error; a missing field throws its out-of-range error
// (the value is never read); a field of another JSON type throws its type
// error. A number field takes integers and floating point alike.
std::string string_field(const nlohmann::json& body, const char* name);
double number_field(const nlohmann::json& body, const char* name);

}  // namespace api
