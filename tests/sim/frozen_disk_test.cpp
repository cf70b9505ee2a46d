// The networked trade server with its data folder on a file system that is
// frozen (every write and sync blocks, as on a stuck device): the trade in
// hand waits, later ones are refused at once with the busy code, reads go
// on, and after the thaw the waiting trade is done and trading goes on. A
// real frozen ext4 image on a loop device, so it needs root; skipped without.

#include "dealer_client.h"
#include "engine/server/server.h"
#include "trade_server_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <future>

namespace sim::testing {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A small ext4 image mounted on a loop device, frozen on demand. Thawed
// whatever happens: by the destructor, and by a watchdog should the test die
// with the mount frozen (a frozen mount cannot even be unmounted).
class loop_mount {
 public:
  loop_mount() : image_(folder_.path() / "disk.img"), point_(folder_.path() / "mnt") {
    std::filesystem::create_directory(point_);
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, 64 << 20);
    mounted_ = run("mkfs.ext4 -q " + image_.string()) && run("mount -o loop " + image_.string() + " " + quoted());
    // One process, so that killing it leaves nothing behind.
    if (mounted_)
      watchdog_ = std::make_unique<process>("python3",
                                            std::vector<std::string>{"-c",
                                                                     "import subprocess, sys, time\n"
                                                                     "time.sleep(120)\n"
                                                                     "subprocess.run(['fsfreeze', '-u', sys.argv[1]])",
                                                                     point_.string()},
                                            korvex::test::inherited_environment());
  }
  ~loop_mount() {
    if (!mounted_) return;
    thaw();
    run("umount " + quoted());
  }
  loop_mount(const loop_mount&) = delete;
  loop_mount& operator=(const loop_mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return point_; }
  void freeze() { ASSERT_TRUE(run("fsfreeze -f " + quoted())); }
  void thaw() { run("fsfreeze -u " + quoted()); }

 private:
  std::string quoted() const { return "'" + point_.string() + "'"; }

  temp_folder folder_;
  std::filesystem::path image_;
  std::filesystem::path point_;
  bool mounted_ = false;
  std::unique_ptr<process> watchdog_;
};

TEST(sim_frozen_disk, the_trade_server_refuses_new_trades_at_once_while_its_disk_is_frozen) {
  if (::geteuid() != 0 || !run("command -v fsfreeze && command -v mkfs.ext4"))
    GTEST_SKIP() << "needs root, fsfreeze and mkfs.ext4";
  loop_mount disk;
  if (!disk.mounted()) GTEST_SKIP() << "no loop device to mount an image on";
  const auto data = disk.path() / "data";
  std::filesystem::create_directory(data);
  std::ofstream(data / "world.json") << test_world();
  const std::uint16_t port = korvex::test::free_loopback_port();
  process server(korvex::test::built_program("korvex_trade_server"),
                 {"--listen", "127.0.0.1:" + std::to_string(port), "--data", data.string()},
                 korvex::test::inherited_environment());
  ASSERT_TRUE(server.wait_for_output("listening on", 20s)) << server.errors();

  temp_folder library_folder;
  std::ofstream(library_folder.path() / "remote.json") << remote_settings;
  sim_manager manager(library_folder.path());
  const std::u16string address = u16("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(manager.api().Connect(address.c_str(), sim_manager::manager_login, sim_manager::password, u"",
                                  MTPumpModeGateway, 5000),
            MT_RET_OK);
  ASSERT_EQ(manager.api().SelectedAddAll(), MT_RET_OK);
  dealer_client dealer(manager.api());
  const trade_result first = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01);
  ASSERT_EQ(first.code, MT_RET_REQUEST_DONE);

  disk.freeze();
  auto stuck = std::async(std::launch::async, [&] { return dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01); });
  std::this_thread::sleep_for(store::backlog_age + 200ms);
  EXPECT_EQ(dealer.market(10002, "EURUSD", MT_OP_BUY, 0.01).code, server::busy_code)
      << "a trade was taken behind the frozen disk";
  EXPECT_TRUE(positions_of(manager.api(), 10002).empty()) << "live reads stopped";
  // The account whose trade waits is not shown until that trade is
  // committed: a frozen disk may yet fail it.
  owned<IMTPositionArray> unsettled(manager.api().PositionCreateArray());
  EXPECT_EQ(manager.api().PositionGetByLogin(10001, unsettled.get()), server::not_settled_code);
  disk.thaw();

  const trade_result waited = stuck.get();
  EXPECT_EQ(waited.code, MT_RET_REQUEST_DONE);
  EXPECT_TRUE(wait_until([&] { return dealer.market(10002, "EURUSD", MT_OP_BUY, 0.01).code == MT_RET_REQUEST_DONE; }))
      << "trading did not resume after the thaw";
  manager.api().Disconnect();
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_for_exit(20s), 0) << server.errors();
}

}  // namespace
}  // namespace sim::testing
