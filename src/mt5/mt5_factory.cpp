/*
 * Loads the Manager API library and makes manager interfaces from it. create first finds and loads
 * the library, then checks the version it reports, and returns a factory only when both succeed.
 * Any failure is logged and gives null. create_manager works only on a factory that create
 * returned, since it calls the entry point that load took.
 */
#include "mt5/mt5_factory.h"

#include "mt5/library_search.h"
#include "mt5/mt5_sptr.h"
#include "mt5/text.h"
#include "platform/executable_path.h"

#include <spdlog/spdlog.h>

namespace korvex {
namespace {

// Casts whatever address the library gives for `name` to the entry point's function type; load
// checks the results for null before any is called.
template <typename function>
function entry_point(const shared_library& library, const char* name) {
  return reinterpret_cast<function>(library.symbol(name));
}

}  // namespace

std::unique_ptr<mt5_factory> mt5_factory::create() { return create(executable_path()); }

std::unique_ptr<mt5_factory> mt5_factory::create(const std::filesystem::path& executable) {
  // The constructor is private, so the factory is made with new here rather than with
  // std::make_unique.
  std::unique_ptr<mt5_factory> factory(new mt5_factory());
  // Failing drops the factory, which unloads whatever was loaded.
  if (const MTAPIRES result = factory->load(find_manager_library(executable)); result != MT_RET_OK) {
    spdlog::error("factory init error: {0}", result);
    return nullptr;
  }
  std::uint32_t version = 0;
  // The version comes from the loaded library's own entry point, not from the headers this code
  // was built with.
  if (const MTAPIRES result = factory->manager_version(version); result != MT_RET_OK) {
    spdlog::error("getting API version failed: {0}", result);
    return nullptr;
  }
  spdlog::info("manager API server version {0} has been loaded, dll version {1}", version, MTManagerAPIVersion);
  // A library older than the headers' MTManagerAPIVersion is refused; an equal or newer one is
  // accepted.
  if (version < MTManagerAPIVersion) {
    spdlog::error("wrong Manager API version {0}, version {1} required", version, MTManagerAPIVersion);
    return nullptr;
  }
  return factory;
}

MTAPIRES mt5_factory::load(const std::filesystem::path& path) {
  if (!library.open(path)) return MT_RET_ERR_NOTFOUND;
  manager_version = entry_point<MTManagerVersion_t>(library, "MTManagerVersion");
  manager_create_ext = entry_point<MTManagerCreateExt_t>(library, "MTManagerCreateExt");
  admin_create_ext = entry_point<MTAdminCreateExt_t>(library, "MTAdminCreateExt");
  // All three entry points are needed. If any one is missing, all are cleared and the library is
  // closed, so that no half-loaded factory is left.
  if (!manager_version || !manager_create_ext || !admin_create_ext) {
    manager_version = nullptr;
    manager_create_ext = nullptr;
    admin_create_ext = nullptr;
    library.close();
    return MT_RET_ERR_NOTFOUND;
  }
  return MT_RET_OK;
}

std::shared_ptr<IMTManagerAPI> mt5_factory::create_manager(const std::string& data_folder) const {
  // The API takes UTF-16 text. The converted string must outlive the call that receives its
  // pointer.
  const std::u16string folder = to_wide(data_folder);
  IMTManagerAPI* manager = nullptr;
  if (const MTAPIRES result = manager_create_ext(MTManagerAPIVersion, folder.c_str(), &manager); result != MT_RET_OK) {
    spdlog::error("creating manager interface failed: {0}", result);
    return nullptr;
  }
  // A success code that comes with no interface is still treated as a failure.
  if (!manager) {
    spdlog::error("creating manager interface failed with nullptr");
    return nullptr;
  }
  spdlog::info("manager API has been created");
  return make_mt5_sptr(manager);
}

}  // namespace korvex
