/*
 * Tests how mt5_factory::create loads the Manager API library from the bin folder beside a given
 * executable path and checks its version, and how create_manager hands out the manager interface.
 * Each case copies a prebuilt fixture library into a temporary tree, so the factory sees a real
 * shared object whose answers that fixture fixes. Log lines are captured and compared exactly, so
 * each refusal is checked by both its null result and the reason written. The last tests reopen
 * the same library file to steer the fixture through its exported control functions before calling
 * create_manager.
 */
#include "mt5/mt5_factory.h"

#include "fake_manager.h"
#include "support/log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using ::testing::ElementsAre;

// Set by the build; every fixture name below is looked up in this folder.
const std::filesystem::path fixtures = KORVEX_MANAGER_FIXTURES;

// Maps a fixture name to its file, e.g. manager_fixture_4040 becomes libmanager_fixture_4040.so in
// the fixtures folder.
std::filesystem::path fixture(const std::string& name) { return fixtures / ("lib" + name + ".so"); }

// A tree whose executable folder holds a copy of one fixture as the library.
struct library_tree {
  // The executable path is never created; only its folder matters to the factory. folder is
  // declared before library, so it exists when put_copy runs in this initializer.
  explicit library_tree(const std::string& fixture_name)
      : library(folder.put_copy(fixture(fixture_name), "bin/libMT5APIManager64.so")) {}
  std::filesystem::path executable() const { return folder.path() / "bin/korvex"; }

  testing::temp_folder folder;
  // Path of the copied library, kept so fixture_controls can open that same file.
  std::filesystem::path library;
};

struct refusal_case {
  std::string name;
  std::string fixture;
  std::vector<std::string> lines;
  // Lets gtest print a case by its name instead of its bytes.
  friend void PrintTo(const refusal_case& value, std::ostream* out) { *out << value.name; }
};

class factory_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(factory_refusal, gives_no_factory_and_logs_why) {
  testing::temp_folder tree;
  tree.put_copy(fixture(GetParam().fixture), "bin/libMT5APIManager64.so");
  test::log_capture log;
  // Each refusal gives a null factory, and the log must hold exactly the listed lines and nothing
  // more.
  EXPECT_EQ(mt5_factory::create(tree.path() / "bin/korvex"), nullptr);
  EXPECT_EQ(log.lines(), GetParam().lines);
}

// The generator names each instance after refusal_case::name, so names must stay unique and usable
// in a test name. Version 4039 is refused after the info line, so both the loaded and the required
// versions are logged.
INSTANTIATE_TEST_SUITE_P(
    cases, factory_refusal,
    ::testing::Values(
        refusal_case{"missing_admin_entry_point", "manager_fixture_no_admin", {"[error] factory init error: 13"}},
        refusal_case{"version_query_fails", "manager_fixture_version_fails", {"[error] getting API version failed: 9"}},
        refusal_case{"version_too_old",
                     "manager_fixture_4039",
                     {"[info] manager API server version 4039 has been loaded, dll version 4040",
                      "[error] wrong Manager API version 4039, version 4040 required"}}),
    [](const auto& info) { return info.param.name; });

// (With no file anywhere the bare name is tried, which the system may well
// resolve to the simulator this process has already loaded.)
TEST(factory, refuses_a_file_that_is_not_a_library) {
  testing::temp_folder tree;
  tree.put_file("bin/libMT5APIManager64.so", "not a library");
  test::log_capture log;
  EXPECT_EQ(mt5_factory::create(tree.path() / "bin/korvex"), nullptr);
  // An unloadable file reports the same code 13 as a library that lacks its entry point.
  EXPECT_THAT(log.lines(), ElementsAre("[error] factory init error: 13"));
}

TEST(factory, accepts_the_required_version_and_newer) {
  // 4040 is the boundary and 5000 stands for any newer version; both load and log only the info
  // line.
  for (const auto& [name, version] :
       {std::pair{"manager_fixture_4040", 4040}, std::pair{"manager_fixture_newer", 5000}}) {
    const library_tree tree(name);
    test::log_capture log;
    EXPECT_NE(mt5_factory::create(tree.executable()), nullptr) << name;
    EXPECT_THAT(log.lines(), ElementsAre("[info] manager API server version " + std::to_string(version) +
                                         " has been loaded, dll version 4040"));
  }
}

// Opens the factory's library a second time so the test reaches the
// fixture's own controls (the same file maps to the same loaded copy).
struct fixture_controls {
  explicit fixture_controls(const std::filesystem::path& library) {
    EXPECT_TRUE(handle.open(library));
    hand_out = reinterpret_cast<void (*)(IMTManagerAPI*)>(handle.symbol("fixture_hand_out"));
    requested_version = reinterpret_cast<std::uint32_t (*)()>(handle.symbol("fixture_requested_version"));
    requested_folder = reinterpret_cast<const char16_t* (*)()>(handle.symbol("fixture_requested_folder"));
  }
  shared_library handle;
  void (*hand_out)(IMTManagerAPI*) = nullptr;
  std::uint32_t (*requested_version)() = nullptr;
  const char16_t* (*requested_folder)() = nullptr;
};

TEST(factory_create_manager, hands_out_the_interface_and_releases_it_once) {
  const library_tree tree("manager_fixture_4040");
  const auto factory = mt5_factory::create(tree.executable());
  ASSERT_NE(factory, nullptr);
  fixture_controls controls(tree.library);
  testing::fake_manager manager;
  // From here the fixture's creation call returns this fake, so the factory's result can be
  // compared by address.
  controls.hand_out(&manager);

  test::log_capture log;
  // The byte 0xE9 is checked below to arrive as the single UTF-16 unit 0xFFE9, so the folder name
  // is widened byte by byte rather than decoded.
  auto created = factory->create_manager("data\xE9");
  ASSERT_EQ(created.get(), &manager);
  EXPECT_THAT(log.lines(), ElementsAre("[info] manager API has been created"));
  // The fixture records what create_manager asked it for: version 4040 and the widened folder.
  EXPECT_EQ(controls.requested_version(), 4040u);
  EXPECT_EQ(std::u16string(controls.requested_folder()), u"data\xFFE9");

  // Copying the pointer shares ownership; Release must come once, and only when the second owner
  // lets go.
  EXPECT_CALL(manager, Release()).Times(1);
  auto second_owner = created;
  created.reset();
  second_owner.reset();
}

TEST(factory_create_manager, reports_a_failed_or_empty_creation) {
  struct creation_case {
    std::string fixture;
    std::string line;
  };
  // create_fails answers with code 3, which is logged; the 4040 fixture, with nothing handed out
  // in this test, gives a null interface, which has its own message. Both give a null manager.
  for (const auto& [name, line] :
       {creation_case{"manager_fixture_create_fails", "[error] creating manager interface failed: 3"},
        creation_case{"manager_fixture_4040", "[error] creating manager interface failed with nullptr"}}) {
    const library_tree tree(name);
    const auto factory = mt5_factory::create(tree.executable());
    ASSERT_NE(factory, nullptr);
    test::log_capture log;
    EXPECT_EQ(factory->create_manager("data"), nullptr) << name;
    EXPECT_THAT(log.lines(), ElementsAre(line));
  }
}

}  // namespace
}  // namespace korvex
