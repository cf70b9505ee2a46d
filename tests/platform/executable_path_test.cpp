#include "platform/executable_path.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(executable_path, is_the_full_path_of_this_test_binary) {
  const auto path = executable_path();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(file_exists, sees_files_and_folders_but_not_missing_paths) {
  EXPECT_TRUE(file_exists(executable_path()));
  EXPECT_TRUE(file_exists(executable_path().parent_path()));
  EXPECT_FALSE(file_exists(executable_path().parent_path() / "korvex-no-such-file"));
  EXPECT_FALSE(file_exists(""));
}

}  // namespace
}  // namespace korvex
