#pragma once
// UTF-16 text of the trade server as UTF-8 for JSON.

#include <string>
#include <string_view>

namespace korvex {

// Throws std::system_error (illegal byte sequence) for a lone surrogate,
// which has no UTF-8 form.
std::string to_utf8(std::u16string_view text);

// The same for a null-terminated string from the library; null is "".
std::string to_utf8(const char16_t* text);

}  // namespace korvex
