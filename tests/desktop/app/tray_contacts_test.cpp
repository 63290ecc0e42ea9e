// The tray's send entries in the program's wiring: the contacts service, started with the others,
// hands each sync's accepted contacts to the shell service, which fills the state's list the tray
// reads and rings its bell.

#include <gtest/gtest.h>

#include "desktop/app/program_services.hpp"
#include "desktop/contacts/contacts_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/autostart_memory.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/global_hotkey_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/desktop/app/shell_host_memory.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

// Runs the program's services against a local account server that the suite shares. Each test gets
// new folders, settings and in-memory devices, but server accounts and scripted answers last until
// the suite ends.
class TrayContacts : public ::testing::Test {
 protected:
  // The program's account client trusts only the system's certificates: plain HTTP on loopback.
  static void SetUpTestSuite() {
    // The optional is empty when the server could not be started; SetUp turns that into a skip.
    server_ = std::make_unique<std::optional<test::AccountServer>>(test::AccountServer::start(false));
  }
  static void TearDownTestSuite() { server_.reset(); }
  // Goes through both the pointer and the optional, so it may be used only after SetUp has seen
  // that the server is there.
  static const test::AccountServer& srv() { return **server_; }

  void SetUp() override {
    if (!*server_) GTEST_SKIP() << "python3 or openssl missing";
    settings::AppConfig config;
    config.device_id = "d0";
    // The address is given with a closing slash, so the sign-in and the syncs also work from an
    // address written that way.
    config.account_server = srv().base_url() + "/";
    // The store is built straight from this config rather than opened from disk, so the device id
    // and server are in place before a service reads them.
    state = app_state_new(std::make_shared<settings::SettingsStore>(*folders, config), nullptr, nullptr);
    AppCommandParts parts{&hotkey, &autostart, nullptr, host};
    parts.keyring = &keyring;
    service::ServiceContext context;
    context.clock = &system_clock();
    context.settings = state->settings;
    context.folders = folders.get();
    // The services get the state by reference and fill it as they work, which is how the test sees
    // the contacts arrive.
    services = program_services_start(std::move(context), *state, parts).value();
  }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  platform::MemoryGlobalHotkey hotkey;
  platform::MemoryAutostart autostart;
  platform::MemoryCredentialStore keyring;
  std::shared_ptr<test_support::MemoryShellHost> host = std::make_shared<test_support::MemoryShellHost>();
  std::shared_ptr<AppState> state;
  // Declared after the state, and so destroyed before it: the services never outlive the state
  // they were started with.
  std::unique_ptr<service::ServiceList> services;

 private:
  inline static std::unique_ptr<std::optional<test::AccountServer>> server_;
};

TEST_F(TrayContacts, EachSyncsAcceptedContactsBecomeTheTraysSendEntries) {
  srv().add_account("gil@example.org", "Right-Pass-1");
  // Signs in through the running service, because the contacts sync needs an account to ask for.
  ASSERT_TRUE(services->find<account::AccountService>()->runtime()->sign_in("gil@example.org", "Right-Pass-1").ok());
  auto* contacts = services->find<contacts::ContactsService>();
  ASSERT_NE(contacts, nullptr);

  // The second contact has no "online" field on purpose, to test the default.
  srv().script("/contact_list", 200,
               R"({"contacts":[{"account_id":7,"email":"ann@example.org","online":true},)"
               R"({"account_id":8,"email":"bo@example.org"}],"pending":[]})");
  // Start-up or the sign-in may already have rung the bell, so the test counts from here instead
  // of from 0.
  const std::uint64_t rung = state->shell.contacts_version.load();
  ASSERT_TRUE(contacts->contacts_sync().ok());
  // One sync rings exactly once, however many contacts it brings: two here.
  EXPECT_EQ(state->shell.contacts_version.load(), rung + 1);
  {
    // The lock is held only inside this block. The next sync must be free to take it.
    auto listed = state->shell.contacts.lock();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].email, "ann@example.org");
    EXPECT_EQ((*listed)[0].account_id, 7);
    EXPECT_TRUE((*listed)[0].online);
    EXPECT_EQ((*listed)[1].email, "bo@example.org");
    EXPECT_FALSE((*listed)[1].online);  // not said: offline
  }

  // A sync that fails leaves the entries as they were.
  srv().script("/contact_list", 503, R"({"error":"maintenance"})");
  EXPECT_FALSE(contacts->contacts_sync().ok());
  // Neither the bell nor the list moves, so a server that is down does not empty the tray's menu.
  EXPECT_EQ(state->shell.contacts_version.load(), rung + 1);
  EXPECT_EQ(state->shell.contacts.lock()->size(), 2u);
  // The server outlives this test, so the scripted 503 is taken back.
  srv().unscript("/contact_list");
}

}  // namespace
}  // namespace kst::desktop::app
