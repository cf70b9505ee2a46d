#pragma once
// The trade-server simulator loaded the way the service loads the Manager
// API library: through mt5_factory, from beside the running test binary.

#include "mt5/mt5_factory.h"
#include "mt5/mt5_manager.h"
#include "mt5/mt5_sptr.h"
#include "platform/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace korvex::testing {

inline constexpr std::uint64_t simulator_manager_login = 1000;
inline constexpr const char* simulator_address = "127.0.0.1:443";
inline constexpr const char* simulator_password = "manager";

// The simulator's library with one manager interface over a fresh data
// folder. The interface is dropped before the library is unloaded.
class loaded_simulator {
 public:
  loaded_simulator()
      : data_folder_(std::filesystem::temp_directory_path() /
                     ("korvex-simulator-" + std::to_string(::getpid()) + "-" + std::to_string(next_folder()))),
        factory_(mt5_factory::create(executable_path())) {
    if (!factory_) throw std::runtime_error("the simulator library did not load");
    api_ = factory_->create_manager(data_folder_.string());
    if (!api_) throw std::runtime_error("the simulator gave no manager interface");
  }
  ~loaded_simulator() {
    api_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_folder_, ignored);
  }
  loaded_simulator(const loaded_simulator&) = delete;
  loaded_simulator& operator=(const loaded_simulator&) = delete;

  const std::shared_ptr<IMTManagerAPI>& api() const { return api_; }
  // Drops the interface early, for tests of what the session owns.
  void drop_api() { api_.reset(); }

 private:
  static int next_folder() {
    static int count = 0;
    return ++count;
  }

  std::filesystem::path data_folder_;
  std::unique_ptr<mt5_factory> factory_;
  std::shared_ptr<IMTManagerAPI> api_;
};

// A session connected to the simulator as its manager.
class connected_simulator : public loaded_simulator {
 public:
  connected_simulator() : session_(std::make_shared<mt5_manager>(api(), simulator_manager_login)) {
    if (!session_->connect(simulator_address, simulator_password, 5000)) {
      throw std::runtime_error("the session did not connect to the simulator");
    }
  }
  ~connected_simulator() { session_.reset(); }

  mt5_manager& session() const { return *session_; }

 private:
  std::shared_ptr<mt5_manager> session_;
};

// One simulator shared by the tests of a suite: starting one per test would
// only make them slower.
template <typename simulator_type>
class simulator_suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { simulator_ = std::make_unique<simulator_type>(); }
  static void TearDownTestSuite() { simulator_.reset(); }
  static simulator_type& simulator() { return *simulator_; }
  static IMTManagerAPI& api() { return *simulator_->api(); }

 private:
  static inline std::unique_ptr<simulator_type> simulator_;
};

}  // namespace korvex::testing
