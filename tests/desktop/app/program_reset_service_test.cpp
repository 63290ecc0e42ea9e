// The program's part of a device reset against the real transfers list: a transfer running when
// the reset comes is stopped (its flag raised and halted, as a quit stops it), and once none runs
// the other side of an interrupted one is told before the reset goes on, and the list is left
// empty.

#include "desktop/app/program_reset_service.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/transfer_driver_memory.hpp"

namespace kst::desktop::app {
namespace {

TEST(ProgramResetService, AResetStopsTheRunningTransfersAndEmptiesTheList) {
  test::TempDir dir;
  auto folders = platform::make_memory_known_folders({dir.path(), dir / "config", dir / "data", dir / "Downloads", {}});
  ManualClock clock{1'000'000};
  service::ServiceContext context;
  context.clock = &clock;
  context.folders = folders.get();
  context.settings = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
  std::vector<std::string> opened;
  test::RecordingShell shell{opened};
  context.started.push_back(&shell);
  transfers::TransfersServiceParts parts;
  auto driver = std::make_shared<test::MemoryTransferDriver>();
  parts.driver = driver;
  auto list = std::make_shared<transfers::TransfersService>(parts);
  ASSERT_TRUE(list->start(context).ok());

  auto state = app_state_new(nullptr, nullptr, nullptr);
  ProgramResetService reset(*state);
  reset.reach({list, {}, {}, {}});

  transfers::FilesendTransfer t;
  t.transfer_id = std::string(32, 'a');
  t.direction = "send";
  t.peer = "ann@example.org";
  t.status = "sending";
  transfers::TransferBook& book = list->book();
  transfers::FilesendTransfer broken = t;
  broken.transfer_id = std::string(32, 'b');
  broken.direction = "receive";
  broken.status = "interrupted";
  broken.transport = "relay";
  book.upsert(broken);
  book.upsert(t);
  transfers::CancelFlag flag = book.register_cancel(t.transfer_id);
  std::thread running([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag->stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.status = "canceled";
    book.upsert(t);
    book.unregister_cancel(t.transfer_id);
  });
  EXPECT_TRUE(reset.stop_transfers_and_clear_state());
  running.join();
  EXPECT_TRUE(flag->stop_requested());
  EXPECT_TRUE(flag->halted.load());
  EXPECT_TRUE(list->transfers().empty());
  // The interrupted one's sender is told at once, while the token is still there to tell it with.
  EXPECT_EQ(driver->told_cancelled(), std::vector<std::string>{broken.transfer_id});
  list->stop();
}

}  // namespace
}  // namespace kst::desktop::app
