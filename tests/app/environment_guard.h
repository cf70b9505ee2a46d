#pragma once
// Gives a test a clean slate of KORVEX_* variables (any letter case) in this
// process and puts the original ones back afterwards.

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace korvex::test {

class environment_guard {
 public:
  environment_guard() : saved_{ours()} { clear(); }
  ~environment_guard() {
    clear();
    for (const auto& entry : saved_) {
      ::setenv(entry.name.c_str(), entry.value.c_str(), 1);
    }
  }
  environment_guard(const environment_guard&) = delete;
  environment_guard& operator=(const environment_guard&) = delete;

  // Sets the variable, or removes it when no value is given.
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  static bool is_ours(const std::string& name) {
    constexpr std::string_view prefix = "KORVEX_";
    if (name.size() < prefix.size()) {
      return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(name[i])) != prefix[i]) {
        return false;
      }
    }
    return true;
  }
  static std::vector<platform::environment_entry> ours() {
    std::vector<platform::environment_entry> found;
    for (auto& entry : platform::environment_snapshot()) {
      if (is_ours(entry.name)) {
        found.push_back(std::move(entry));
      }
    }
    return found;
  }
  static void clear() {
    for (const auto& entry : ours()) {
      ::unsetenv(entry.name.c_str());
    }
  }

  std::vector<platform::environment_entry> saved_;
};

}  // namespace korvex::test
