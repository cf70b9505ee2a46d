// The library's exported entry points, and the choice of the trade server a
// manager interface talks to: the engine in this process, or a remote one.

#include "adapter/embedded_backend.h"
#include "adapter/manager_api.h"
#include "adapter/text.h"
#include "remote/remote_backend.h"

#include <filesystem>
#include <new>
#include <utility>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The version this library reports and the oldest interface version it serves.
constexpr std::uint32_t library_version = MTManagerAPIVersion;
constexpr std::uint32_t oldest_served_version = 4000;
constexpr MTAPIRES not_implemented = 12000;

// Remote when the data folder holds remote.json, else the embedded engine.
// Throws std::runtime_error for an invalid world or remote.json.
std::unique_ptr<sim::trade_backend> make_backend(const std::filesystem::path& folder,
                                                 sim::notifications::receiver receiver) {
  if (auto settings = sim::remote::load_settings(folder))
    return sim::remote::make_remote_backend(*settings, std::move(receiver));
  return sim::make_embedded_backend(folder, std::move(receiver));
}

// folder_of gives the data folder. Nothing thrown leaves the library: a
// world, remote.json or database it cannot use, whatever its reader threw
// (a JSON error, a number out of range, a file name that is not one), is
// answered 4.
template <typename Folder>
MTAPIRES create_manager(std::uint32_t version, Folder&& folder_of, IMTManagerAPI** manager) {
  if (!manager) return MT_RET_ERR_PARAMS;
  *manager = nullptr;
  if (version < oldest_served_version || version > library_version) return MT_RET_ERR_PARAMS;
  try {
    const std::filesystem::path folder = folder_of();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return MT_RET_ERR_PARAMS;
    *manager = new sim::manager_api(
        [&folder](sim::notifications::receiver receiver) { return make_backend(folder, std::move(receiver)); });
    return MT_RET_OK;
  } catch (const std::bad_alloc&) {
    return 6;  // memory error
  } catch (...) {
    return MT_RET_ERR_DATA;
  }
}

}  // namespace

SIM_EXPORT MTAPIRES MTManagerVersion(std::uint32_t& version) {
  version = library_version;
  return MT_RET_OK;
}

SIM_EXPORT MTAPIRES MTManagerCreate(std::uint32_t version, IMTManagerAPI** manager) {
  return create_manager(
      version, [] { return std::filesystem::current_path(); }, manager);
}

SIM_EXPORT MTAPIRES MTManagerCreateExt(std::uint32_t version, const MTAPISTR* data_path, IMTManagerAPI** manager) {
  if (!data_path || !*data_path) {
    if (manager) *manager = nullptr;
    return MT_RET_ERR_PARAMS;
  }
  return create_manager(
      version, [data_path] { return std::filesystem::u8path(sim::to_utf8(data_path)); }, manager);
}

SIM_EXPORT MTAPIRES MTAdminCreate(std::uint32_t /*version*/, IMTAdminAPI** admin) {
  if (admin) *admin = nullptr;
  return not_implemented;
}

SIM_EXPORT MTAPIRES MTAdminCreateExt(std::uint32_t /*version*/, const MTAPISTR* /*data_path*/, IMTAdminAPI** admin) {
  if (admin) *admin = nullptr;
  return not_implemented;
}
