#pragma once
// Texts of the Manager API's return codes.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// The text of a return code; "Unknown error" for a code without a text.
std::u16string_view return_code_text(std::int32_t code) noexcept;

// The same text as a narrow string, for log lines and error messages.
std::string return_code_message(std::uint32_t code);

}  // namespace korvex
