#pragma once
// UTF-16 text of the Manager API to and from the engine's UTF-8 strings.

#include "platform/mt5_api_types.h"

#include <string>
#include <string_view>

namespace sim {

std::u16string to_utf16(const std::string& text);
// A null pointer gives an empty string; unpaired surrogates become U+FFFD.
std::string to_utf8(const MTAPISTR* text);
std::string to_utf8(const std::u16string& text);
// The text a pointer of the interface points to; a null pointer is empty.
std::u16string_view view_of(const MTAPISTR* text);

}  // namespace sim
