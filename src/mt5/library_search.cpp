#include "mt5/library_search.h"

#include "platform/executable_path.h"
#include "platform/shared_library.h"

namespace korvex {
namespace {

constexpr int searched_folders = 5;

using native_string = std::filesystem::path::string_type;

native_string native_of(const char* text) { return std::filesystem::path(text).native(); }

}  // namespace

std::filesystem::path find_manager_library(const std::filesystem::path& executable) {
  const native_string separator(1, static_cast<native_string::value_type>(path_separator));
  const native_string name = native_of(manager_library_name);
  const native_string in_libs = native_of("libs") + separator + name;

  // Paths are built as text, whatever their length: cutting at the last
  // separator keeps the root folder ("" on POSIX) as a folder of its own.
  native_string folder = executable.native();
  for (int step = 0; step < searched_folders; ++step) {
    const auto cut = folder.find_last_of(separator);
    if (cut == native_string::npos) break;
    folder.resize(cut);
    for (const native_string* file : {&name, &in_libs}) {
      std::filesystem::path candidate(folder + separator + *file);
      if (file_exists(candidate)) return candidate;
    }
  }
  return std::filesystem::path(name);
}

}  // namespace korvex
