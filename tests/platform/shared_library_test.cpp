#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <utility>

namespace korvex {
namespace {

// The C library is always there to be loaded by its bare name.
constexpr const char* system_library = "libc.so.6";

TEST(shared_library, finds_exported_symbols_only) {
  shared_library library;
  ASSERT_TRUE(library.open(system_library)) << library.error();
  // getpid, not a string function: AddressSanitizer replaces those in the
  // program with its own, so their addresses differ from the library's.
  EXPECT_EQ(library.symbol("getpid"), reinterpret_cast<void*>(&::getpid));
  EXPECT_EQ(library.symbol("korvex_no_such_symbol"), nullptr);
}

TEST(shared_library, a_missing_file_leaves_it_closed_with_a_reason) {
  shared_library library;
  EXPECT_FALSE(library.open("/nonexistent/libMT5APIManager64.so"));
  EXPECT_FALSE(library.is_open());
  EXPECT_FALSE(library.error().empty());
  EXPECT_EQ(library.symbol("strlen"), nullptr);
}

TEST(shared_library, moving_hands_over_the_handle) {
  shared_library first;
  ASSERT_TRUE(first.open(system_library));
  shared_library second(std::move(first));
  EXPECT_FALSE(first.is_open());
  ASSERT_TRUE(second.is_open());
  shared_library third;
  third = std::move(second);
  EXPECT_FALSE(second.is_open());
  EXPECT_NE(third.symbol("strlen"), nullptr);
  third.close();
  EXPECT_FALSE(third.is_open());
  EXPECT_EQ(third.symbol("strlen"), nullptr);
}

TEST(shared_library, names_the_manager_library_for_this_system) {
  EXPECT_STREQ(manager_library_name, "libMT5APIManager64.so");
  EXPECT_EQ(path_separator, '/');
}

}  // namespace
}  // namespace korvex
