/*
 * Checks which manager library path find_manager_library picks for an executable placed deep in a
 * temporary tree. Each case puts library files into the tree and expects the first one in search
 * order, or the bare file name when none is found. The cases show the order: bin, then bin/libs,
 * then each parent and its libs from nearest up to l4. Two more tests cover very long paths and an
 * executable given by bare name.
 */
#include "mt5/library_search.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// The executable sits at <tree>/l5/l4/l3/l2/l1/bin/korvex; the folders
// searched are bin and its four parents l1 to l4.
const std::filesystem::path executable_in_tree = "l5/l4/l3/l2/l1/bin/korvex";

// One tree layout, named so that each instance and failure can be told apart.
struct search_case {
  std::string name;
  std::vector<std::string> library_files;  // relative to the tree
  std::string expected;                    // relative to the tree; "" for the bare name
  // gtest prints the parameter through PrintTo, so failure output shows the case name instead of
  // the struct's bytes.
  friend void PrintTo(const search_case& value, std::ostream* out) { *out << value.name; }
};

class library_search : public ::testing::TestWithParam<search_case> {};

TEST_P(library_search, takes_the_first_folder_in_order) {
  const testing::temp_folder tree;
  for (const auto& file : GetParam().library_files) tree.put_file(file);
  const auto found = find_manager_library(tree.path() / executable_in_tree);
  // An empty expectation means no file counts, and only the bare library name is returned.
  if (GetParam().expected.empty()) {
    EXPECT_EQ(found, std::filesystem::path("libMT5APIManager64.so"));
  } else {
    EXPECT_EQ(found, tree.path() / GetParam().expected);
  }
}

// The name generator makes each case name the suffix of its test name, so names must be unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, library_search,
    ::testing::Values(
        search_case{"exe_folder_beats_libs",
                    {"l5/l4/l3/l2/l1/bin/libMT5APIManager64.so", "l5/l4/l3/l2/l1/bin/libs/libMT5APIManager64.so"},
                    "l5/l4/l3/l2/l1/bin/libMT5APIManager64.so"},
        search_case{"libs_beats_parent",
                    {"l5/l4/l3/l2/l1/bin/libs/libMT5APIManager64.so", "l5/l4/l3/l2/l1/libMT5APIManager64.so"},
                    "l5/l4/l3/l2/l1/bin/libs/libMT5APIManager64.so"},
        search_case{"parent_libs_folder",
                    {"l5/l4/l3/l2/l1/libs/libMT5APIManager64.so"},
                    "l5/l4/l3/l2/l1/libs/libMT5APIManager64.so"},
        search_case{"four_levels_up", {"l5/l4/libMT5APIManager64.so"}, "l5/l4/libMT5APIManager64.so"},
        search_case{"five_levels_up_is_too_far", {"l5/libMT5APIManager64.so", "l5/libs/libMT5APIManager64.so"}, ""},
        search_case{"nothing_anywhere", {}, ""},
        search_case{"other_names_do_not_count", {"l5/l4/l3/l2/l1/bin/MT5APIManager64.dll"}, ""}),
    [](const auto& info) { return info.param.name; });

// Twelve folders of 60 characters give a path over 700 characters, so any fixed-length buffer in
// the search would cut it and miss the file.
TEST(library_search_paths, long_folder_paths_are_never_cut) {
  const testing::temp_folder tree;
  std::filesystem::path deep;
  for (int level = 0; level < 12; ++level) deep /= std::string(60, static_cast<char>('a' + level));
  const auto library = tree.put_file(deep / "libs/libMT5APIManager64.so");
  // This guard ensures the path really is long enough for the test to mean something.
  ASSERT_GT(library.native().size(), 700u);
  EXPECT_EQ(find_manager_library(tree.path() / deep / "korvex"), library);
}

// An executable with no folder part leaves nothing to search, so the bare library name comes back.
TEST(library_search_paths, a_bare_executable_name_gives_the_bare_library_name) {
  EXPECT_EQ(find_manager_library("korvex"), std::filesystem::path("libMT5APIManager64.so"));
}

}  // namespace
}  // namespace korvex
