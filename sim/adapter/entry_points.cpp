// The library's exported entry points.

#include "adapter/manager_api.h"
#include "adapter/text.h"

#include <filesystem>
#include <new>
#include <stdexcept>

// C linkage and default visibility export these functions under their plain, unmangled names.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The version this library reports and the oldest interface version it serves.
constexpr std::uint32_t library_version = MTManagerAPIVersion;
// Together with library_version, this bounds the accepted range: version 3999 is refused, while
// 4000 up to library_version is served.
constexpr std::uint32_t oldest_served_version = 4000;
constexpr MTAPIRES not_implemented = 12000;

MTAPIRES create_manager(std::uint32_t version, const std::filesystem::path& folder, IMTManagerAPI** manager) {
  if (!manager) return MT_RET_ERR_PARAMS;
  *manager = nullptr;
  // The output is nulled first, so every failure path leaves *manager null.
  if (version < oldest_served_version || version > library_version) return MT_RET_ERR_PARAMS;
  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return MT_RET_ERR_PARAMS;
  try {
    *manager = new sim::manager_api(folder);
    return MT_RET_OK;
  } catch (const std::runtime_error&) {
    return MT_RET_ERR_DATA;  // the world file is invalid
  } catch (const std::bad_alloc&) {
    return 6;  // memory error
  }
}

}  // namespace

SIM_EXPORT MTAPIRES MTManagerVersion(std::uint32_t& version) {
  version = library_version;
  return MT_RET_OK;
}

SIM_EXPORT MTAPIRES MTManagerCreate(std::uint32_t version, IMTManagerAPI** manager) {
  // Without a path, the world is read from the process's current working directory.
  return create_manager(version, std::filesystem::current_path(), manager);
}

SIM_EXPORT MTAPIRES MTManagerCreateExt(std::uint32_t version, const MTAPISTR* data_path, IMTManagerAPI** manager) {
  // A null or empty path is refused before any conversion, and the output is nulled if one was
  // given.
  if (!data_path || !*data_path) {
    if (manager) *manager = nullptr;
    return MT_RET_ERR_PARAMS;
  }
  return create_manager(version, std::filesystem::u8path(sim::to_utf8(data_path)), manager);
}

// Admin objects are not provided: both admin entry points null the output and return
// not_implemented.
SIM_EXPORT MTAPIRES MTAdminCreate(std::uint32_t /*version*/, IMTAdminAPI** admin) {
  if (admin) *admin = nullptr;
  return not_implemented;
}

SIM_EXPORT MTAPIRES MTAdminCreateExt(std::uint32_t /*version*/, const MTAPISTR* /*data_path*/, IMTAdminAPI** admin) {
  if (admin) *admin = nullptr;
  return not_implemented;
}
