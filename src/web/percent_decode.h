#pragma once

#include <string>
#include <string_view>

namespace web {

// Appends text to out with every "%XX" (two hex digits) decoded to its byte
// and, when plus_is_blank, every "+" read as a blank. A "%" not followed by
// two hex digits is copied as it is; the result then says false.
bool percent_decode(std::string_view text, std::string& out, bool plus_is_blank);

}  // namespace web
