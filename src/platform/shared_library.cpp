/*
 * Loads a shared library, looks up its exported symbols and unloads it, through the Windows loader
 * or dlopen as chosen at compile time. Each object alone owns its handle: moves take it with
 * std::exchange, leaving the source empty so its destructor unloads nothing.
 */
#include "platform/shared_library.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvex {

shared_library::~shared_library() { close(); }

shared_library::shared_library(shared_library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

shared_library& shared_library::operator=(shared_library&& other) noexcept {
  if (this != &other) {
    // Unloads what this object held first, or that handle would be lost when the other's is taken.
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

#ifdef _WIN32

bool shared_library::open(const std::filesystem::path& path) {
  close();
  handle_ = ::LoadLibraryW(path.c_str());
  error_ = handle_ ? std::string() : "LoadLibraryW failed with " + std::to_string(::GetLastError());
  return handle_ != nullptr;
}

void* shared_library::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void shared_library::close() noexcept {
  // The handle is nulled before it is freed, so a second close or the destructor does nothing.
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

#else

bool shared_library::open(const std::filesystem::path& path) {
  close();
  // RTLD_NOW resolves every symbol at load, so a missing one makes open fail rather than a later
  // call.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    error_.clear();
  } else {
    // dlerror can return null, hence the fallback text.
    const char* reason = ::dlerror();
    error_ = reason ? reason : "dlopen failed";
  }
  return handle_ != nullptr;
}

void* shared_library::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, name);
}

void shared_library::close() noexcept {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

#endif

}  // namespace korvex
