#pragma once
// The service's handle on the Manager API library: finds and loads it,
// checks its version and makes manager interfaces. Every interface it made
// must be released before the factory goes, since the factory unloads the
// library's code.

#include "platform/mt5_api.h"
#include "platform/shared_library.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvex {

class mt5_factory {
 public:
  // A ready factory for the library found beside the running executable, or
  // empty (the reason is logged).
  static std::unique_ptr<mt5_factory> create();
  // The same, searching from the given executable path.
  static std::unique_ptr<mt5_factory> create(const std::filesystem::path& executable);

  mt5_factory(const mt5_factory&) = delete;
  mt5_factory& operator=(const mt5_factory&) = delete;

  // A manager interface whose data lives in `data_folder`, released when the
  // last owner lets go; empty on failure (logged).
  std::shared_ptr<IMTManagerAPI> create_manager(const std::string& data_folder) const;

 private:
  mt5_factory() = default;
  // Loads the library and takes its entry points; 0 or the failure code.
  MTAPIRES load(const std::filesystem::path& path);

  shared_library library;
  MTManagerVersion_t manager_version = nullptr;
  MTManagerCreateExt_t manager_create_ext = nullptr;
  MTAdminCreateExt_t admin_create_ext = nullptr;
};

}  // namespace korvex
