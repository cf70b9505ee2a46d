#pragma once
// What the fuzz targets share: the fuzzer's bytes as text; for the
// gateway's targets (fuzz_support.cpp), quiet logs that still format every
// line, and the issuer and key their tokens are checked against.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view token_issuer = "korvex-fuzz";
inline constexpr std::string_view token_key = "fuzz-key-0123456789abcdef";

// Sends the service's and the web layer's log lines to sinks that format
// them and throw them away. Call once, from LLVMFuzzerInitialize.
void quiet_logs();

// The fuzzer's bytes as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
