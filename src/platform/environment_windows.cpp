/*
 * Builds the Windows environment snapshot from the process's UTF-16 block, splitting each entry at
 * its first "=" and converting both halves to UTF-8; a unique_ptr deleter frees the block on every
 * exit.
 */
#ifdef _WIN32

#include "platform/environment.h"

#include <windows.h>

#include <memory>

namespace korvex::platform {
namespace {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  // With a null buffer this call only measures the UTF-8 byte count; the second call fills exactly
  // that many bytes, without a terminator.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

struct environment_block_deleter {
  void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};

}  // namespace

std::vector<environment_entry> environment_snapshot() {
  std::vector<environment_entry> entries;
  const std::unique_ptr<wchar_t, environment_block_deleter> block{::GetEnvironmentStringsW()};
  if (!block) {
    return entries;
  }
  // The block is a run of NUL-terminated entries closed by an empty one.
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text{entry};
    // Step past the terminator before the checks, so that a skipped entry still moves the loop on.
    entry += text.size() + 1;
    const auto equals = text.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) {
      continue;
    }
    entries.push_back({to_utf8(text.substr(0, equals)), to_utf8(text.substr(equals + 1))});
  }
  return entries;
}

}  // namespace korvex::platform

#endif
