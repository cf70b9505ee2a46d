/*
 * Loads the simulator's shared library from the folder of the running test binary and wraps the
 * pieces in owners. sim_library holds the dlopen handle, temp_folder a uniquely named scratch
 * directory, and sim_manager a manager interface made through the library's exported factory on a
 * data folder. sim_manager owns its own sim_library member. Members are destroyed after the
 * destructor body, so the library stays loaded until the interface has been released.
 */
#include "support/sim_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace sim::testing {

namespace {

std::filesystem::path executable_folder() {
  std::error_code error;
  // /proc/self/exe is the Linux link to the running binary, so the library is found beside the
  // test whatever the current directory is.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the running executable: " + error.message());
  return path.parent_path();
}

// Each byte becomes one UTF-16 unit, which leaves ASCII text unchanged.
std::u16string to_u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

sim_library::sim_library() {
  const auto file = executable_folder() / "libMT5APIManager64.so";
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here. RTLD_LOCAL keeps the
  // library's symbols out of the global namespace.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error("cannot load " + file.string() + ": " + dlerror());
}

sim_library::~sim_library() {
  if (handle_) dlclose(handle_);
}

void* sim_library::entry(const char* name) const { return dlsym(handle_, name); }

temp_folder::temp_folder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The name joins the process id, a per-process counter and a random number, so folders from
  // parallel test processes and from several fixtures in one process differ.
  path_ = std::filesystem::temp_directory_path() /
          ("korvex-sim-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

temp_folder::~temp_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

sim_manager::sim_manager(const std::filesystem::path& data_folder, const std::string& world_json) {
  // The world file is written before the factory runs, so it already exists in the folder when the
  // interface is created on it.
  if (!world_json.empty()) std::ofstream(data_folder / "world.json") << world_json;
  auto create = reinterpret_cast<MTManagerCreateExt_t>(library_.entry("MTManagerCreateExt"));
  if (!create) throw std::runtime_error("MTManagerCreateExt is missing");
  const MTAPIRES code = create(MTManagerAPIVersion, to_u16(data_folder.string()).c_str(), &manager_);
  // Both a non-OK code and a null interface count as failure.
  if (code != MT_RET_OK || !manager_)
    throw std::runtime_error("MTManagerCreateExt failed with " + std::to_string(code));
}

sim_manager::~sim_manager() { release(); }

MTAPIRES sim_manager::connect() {
  // Connects in gateway pump mode with a timeout argument of 5000, then selects every symbol. The
  // first non-OK code of the two is returned.
  const MTAPIRES code = manager_->Connect(address, manager_login, password, u"", MTPumpModeGateway, 5000);
  return code != MT_RET_OK ? code : manager_->SelectedAddAll();
}

// Nulling manager_ makes a second release, and the destructor after an explicit release, do
// nothing.
void sim_manager::release() {
  if (manager_) manager_->Release();
  manager_ = nullptr;
}

}  // namespace sim::testing
