// The file-send services as the program's list puts them together: the transfers list takes the
// LAN service's routes and joins it while it runs, and the internet service serves those routes'
// resumes from its start until it is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/testing/manual_clock.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/filesend/filesend_internet_service.hpp"
#include "desktop/filesend/filesend_lan_service.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/service/service_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

constexpr std::string_view kNoInternet = "internet transfers are not available in this version";

// A private device for the services: its folders, clock, settings and keyring, and the context
// the service list is made with.
struct FilesendDevice {
  test::TempDir dir;
  ManualClock clock{1'000'000};
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = dir / "config", .data = dir / "data"});
  platform::MemoryCredentialStore keyring;
  service::ServiceContext context = make_context();

  service::ServiceContext make_context() {
    service::ServiceContext c;
    c.clock = &clock;
    c.folders = folders.get();
    c.settings = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
    c.log = [](std::string_view) {};
    return c;
  }
};

TEST(FilesendServices, TheListTakesTheLanRoutesAndTheInternetServiceServesTheirResumesWhileItIsThere) {
  FilesendDevice device;
  auto& keyring = device.keyring;
  auto& context = device.context;
  Guarded<std::optional<std::string>> tab;
  Guarded<std::optional<account::DeepLinkCode>> deep_link;
  general::GeneralServiceParts slots;
  slots.pending_tab = &tab;
  slots.pending_deep_link = &deep_link;
  account::AccountServiceParts account_parts;
  account_parts.keyring = &keyring;

  auto list = std::make_unique<service::ServiceList>(context);
  // Added in the wrong order on purpose: each starts after what it needs.
  auto internet = list->add(std::make_shared<FilesendInternetService>());
  auto transfers = list->add(std::make_shared<transfers::TransfersService>());
  auto lan = list->add(std::make_shared<FilesendLanService>());
  list->add(std::make_shared<account::AccountService>(account_parts));
  list->add(std::make_shared<general::GeneralService>(slots));
  ASSERT_TRUE(list->start().ok());

  const std::shared_ptr<OwnDeviceDriver> driver = lan->driver();
  ASSERT_TRUE(driver);
  EXPECT_EQ(lan->transfer_driver(), driver);
  // The internet service's own answer (here: no account to reach the server with).
  const std::optional<std::string> own = internet->resume("t1", transfers::kDirectionSend);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(*own, kNoInternet);
  EXPECT_EQ(driver->resume("t1", transfers::kDirectionSend), own);

  list.reset();
  transfers.reset();
  internet.reset();
  EXPECT_EQ(driver->resume("t1", transfers::kDirectionSend), std::string(kNoInternet));
  EXPECT_EQ(driver->resume("t1", transfers::kDirectionReceive),
            std::string("waiting for the sending device to continue"));
}

// Not linked, the offer poll has nothing to ask the server: its thread sleeps until a link is
// made, then keeps its interval from there, and the stop ends either wait.
TEST(FilesendServices, TheOfferPollOfAnUnlinkedDeviceSleepsUntilALinkIsMade) {
  FilesendDevice device;
  auto& keyring = device.keyring;
  auto& context = device.context;
  platform::MemoryThreadLauncher threads;
  context.threads = &threads;
  account::AccountServiceParts account_parts;
  account_parts.keyring = &keyring;

  std::mutex m;
  std::condition_variable cv;
  int sleeps = 0;
  std::atomic<int> intervals{0};
  FilesendInternetServiceParts parts;
  parts.sleeping = [&] {
    {
      std::lock_guard g(m);
      ++sleeps;
    }
    cv.notify_all();
  };
  parts.poll_delay = [&](std::uint32_t) -> std::int64_t {
    ++intervals;
    return 3'600'000;  // no poll comes before the stop
  };
  auto list = std::make_unique<service::ServiceList>(context);
  auto internet = list->add(std::make_shared<FilesendInternetService>(parts));
  list->add(std::make_shared<transfers::TransfersService>());
  list->add(std::make_shared<account::AccountService>(account_parts));
  ASSERT_TRUE(list->start().ok());
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return sleeps == 1; }));
  }
  EXPECT_EQ(intervals.load(), 0);

  ASSERT_TRUE(context.settings
                  ->change([](settings::AppConfig& c) {
                    c.account = settings::AccountLink{"me@example.org", "dev1", "https://api.example.org"};
                  })
                  .ok());
  EXPECT_TRUE(test::wait_until([&] { return intervals.load() == 1; }, std::chrono::seconds(20)));
  list.reset();
  internet.reset();
  EXPECT_EQ(intervals.load(), 1);
  EXPECT_EQ(sleeps, 1);
}

}  // namespace
}  // namespace kst::desktop::filesend
