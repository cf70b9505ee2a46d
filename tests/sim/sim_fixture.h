#pragma once
// Shared pieces of the simulator tests: a connected manager on a fresh data
// folder, polling waits, and sinks that record what they are told.

#include "support/sim_loader.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::testing {

using korvex::test::wait_until;

inline std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline std::string narrow(const char16_t* text) {
  std::string result;
  for (; text && *text; ++text) result += static_cast<char>(*text);
  return result;
}

// A world file with short delays for fast tests, plus extra top-level keys.
inline std::string test_world(const std::string& extra = "") {
  return R"({"execution_delay_ms": 1, "connect_delay_ms": 0)" + (extra.empty() ? "" : ", " + extra) + "}";
}

// A data folder with a manager on it, connected unless told otherwise.
class sim_test : public ::testing::Test {
 protected:
  void start(const std::string& world_json = test_world(), bool connect = true) {
    manager_.reset();
    manager_ = std::make_unique<sim_manager>(folder_.path(), world_json);
    if (connect) {
      ASSERT_EQ(manager_->connect(), MT_RET_OK);
    }
  }
  IMTManagerAPI& api() { return manager_->api(); }

  temp_folder folder_;
  std::unique_ptr<sim_manager> manager_;
};

// The last price of a symbol for a group, waiting for the first tick.
inline MTTickShort wait_tick(IMTManagerAPI& api, const std::u16string& symbol, const std::u16string& group) {
  MTTickShort tick{};
  EXPECT_TRUE(wait_until([&] { return api.TickLast(symbol.c_str(), group.c_str(), tick) == MT_RET_OK; }))
      << "no price for " << narrow(symbol.c_str());
  return tick;
}

// Records the symbol of every tick and the thread it came on.
class tick_recorder : public IMTTickSink {
 public:
  void OnTick(const MTAPISTR* symbol, const MTTickShort& tick) override {
    std::lock_guard lock(mutex);
    symbols.push_back(narrow(symbol));
    last = tick;
    thread = std::this_thread::get_id();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return symbols.size();
  }

  std::mutex mutex;
  std::vector<std::string> symbols;
  MTTickShort last{};
  std::thread::id thread;
};

class connection_recorder : public IMTManagerSink {
 public:
  void OnConnect() override { record("connect"); }
  void OnDisconnect() override { record("disconnect"); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::thread::id thread;

 private:
  void record(const char* what) {
    std::lock_guard lock(mutex);
    events.push_back(what);
    thread = std::this_thread::get_id();
  }
};

}  // namespace sim::testing
