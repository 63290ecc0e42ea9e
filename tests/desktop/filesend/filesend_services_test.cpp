// The file-send services as the program's list puts them together: the transfers list takes the
// LAN service's routes and joins it while it runs, and the internet service serves those routes'
// resumes from its start until it is gone.

#include <gtest/gtest.h>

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
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

constexpr std::string_view kNoInternet = "internet transfers are not available in this version";

TEST(FilesendServices, TheListTakesTheLanRoutesAndTheInternetServiceServesTheirResumesWhileItIsThere) {
  test::TempDir dir;
  ManualClock clock{1'000'000};
  auto folders = platform::make_memory_known_folders({.config = dir / "config", .data = dir / "data"});
  platform::MemoryCredentialStore keyring;
  service::ServiceContext context;
  context.clock = &clock;
  context.folders = folders.get();
  context.settings = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
  context.log = [](std::string_view) {};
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

}  // namespace
}  // namespace kst::desktop::filesend
