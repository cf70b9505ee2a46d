#pragma once
// Loads the simulator library beside the running test and makes manager
// interfaces on fresh data folders. Tests reach the simulator only through
// our Manager API declaration.

#include "platform/mt5_api.h"

#include <filesystem>
#include <memory>
#include <string>

namespace sim::testing {

// Releases Manager API objects.
struct releaser {
  template <typename T>
  void operator()(T* object) const {
    if (object) object->Release();
  }
};
template <typename T>
using owned = std::unique_ptr<T, releaser>;

// The simulator library, dlopened from the folder of the test executable.
class sim_library {
 public:
  sim_library();  // throws std::runtime_error when it cannot be loaded
  ~sim_library();
  sim_library(const sim_library&) = delete;
  sim_library& operator=(const sim_library&) = delete;

  // An exported entry point, or nullptr.
  void* entry(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// A fresh temporary folder, removed with everything in it at the end.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One manager interface of the simulator on a data folder.
class sim_manager {
 public:
  inline static const char16_t* const address = u"127.0.0.1:443";
  static constexpr std::uint64_t manager_login = 1000;
  inline static const char16_t* const password = u"manager";

  // Writes world_json (when not empty) as the folder's world file first.
  explicit sim_manager(const std::filesystem::path& data_folder, const std::string& world_json = "");
  ~sim_manager();
  sim_manager(const sim_manager&) = delete;
  sim_manager& operator=(const sim_manager&) = delete;

  IMTManagerAPI& api() const { return *manager_; }
  IMTManagerAPI* operator->() const { return manager_; }
  // Connects with the default manager credentials and selects all symbols.
  MTAPIRES connect();
  // Releases the interface now (the library stays loaded).
  void release();

 private:
  sim_library library_;
  IMTManagerAPI* manager_ = nullptr;
};

}  // namespace sim::testing
