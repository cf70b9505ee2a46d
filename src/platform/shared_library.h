#pragma once
// A loaded shared library (a DLL on Windows), unloaded when the handle goes.

#include <filesystem>
#include <string>

namespace korvex {

#ifdef _WIN32
inline constexpr const char* manager_library_name = "MT5APIManager64.dll";
inline constexpr char path_separator = '\\';
#else
inline constexpr const char* manager_library_name = "libMT5APIManager64.so";
inline constexpr char path_separator = '/';
#endif

class shared_library {
 public:
  shared_library() = default;
  ~shared_library();
  shared_library(shared_library&& other) noexcept;
  shared_library& operator=(shared_library&& other) noexcept;
  shared_library(const shared_library&) = delete;
  shared_library& operator=(const shared_library&) = delete;

  // Loads the library at `path` (a bare file name leaves the search to the
  // system). Any library loaded before is unloaded first. False when the
  // file could not be loaded.
  bool open(const std::filesystem::path& path);
  // Address of an exported symbol, null when absent or nothing is loaded.
  void* symbol(const char* name) const;
  // Unloads the library; nothing happens when none is loaded.
  void close() noexcept;
  bool is_open() const noexcept { return handle_ != nullptr; }
  // Why the last open failed, as the system tells it.
  const std::string& error() const noexcept { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace korvex
