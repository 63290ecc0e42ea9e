/*
 * Runs the sync commands by name with JSON arguments, through a registry built from the host's
 * entries, and checks both the reply and what the command left behind. Those effects are read from
 * the config store, the in-memory keychain, the host's status and the log, which the tests share
 * with the host through the fixture. The host has to exist before the registry is built. Within a
 * test the calls build on each other, so their order matters.
 */
#include "desktop/sync/sync_command_table.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"

namespace kst::desktop::sync {
namespace {

using test_support::EngineFixture;

class SyncCommandTableTest : public ::testing::Test, protected EngineFixture {
 protected:
  SyncCommandTableTest() {
    // Has to come first: the entries below are made from *host.
    make_host();
    registry_.emplace(
        commands::command_registry_from_families({sync_command_entries(*host)}, [](std::string_view, std::string_view) {
        }).value());
  }
  // The arguments must be valid JSON, because the parse result is unwrapped unchecked. An unknown
  // name answers with kText, the same kind a wrongly typed argument gets, so a check of the kind
  // alone does not tell the two apart.
  commands::CommandReply call(std::string name, std::string_view args) {
    commands::CommandCall c{std::move(name), json::parse(args).value(), "main"};
    const commands::CommandEntry* e = registry_->find(c.name);
    if (!e) return {commands::CommandReply::Kind::kText, "not found"};
    return registry_->run(*e, c);
  }
  // Gives nullopt when no password is stored; a failed keychain read is not turned into nullopt
  // but unwrapped by value().
  std::optional<std::string> password() {
    return keyguard::keychain_read_entry(memory_store, platform::kCredentialService, keyguard::kWebdavPasswordEntry)
        .value();
  }

  // Built through the registrar, as start-up builds the registry.
  std::optional<commands::CommandRegistry> registry_;
};

TEST_F(SyncCommandTableTest, SmallCommandsWithoutAnEngine) {
  EXPECT_EQ(registry_->size(), 11u);
  // Set before the poll request, which copies this wall time into next_poll_at_ms.
  clock.set_wall_ms(1'700'000'123'000);
  EXPECT_EQ(call("sync_poll_now", "{}").json, "true");
  // A request that is still pending does not turn a second one down.
  EXPECT_EQ(call("sync_poll_now", "{}").json, "true");
  EXPECT_TRUE(host->status()->poll_now.load());
  EXPECT_EQ(host->status()->next_poll_at_ms.load(), 1'700'000'123'000u);
  EXPECT_EQ(call("sync_status", "{}").json, "[]");
  EXPECT_EQ(call("set_sync_pins", R"({"enabled":false})").json, "null");
  EXPECT_FALSE(store->copy().sync_pins);
  EXPECT_EQ(call("retry_start_engine", "{}").json, "false");  // nothing configured yet
  // The number 1 is not taken as a boolean.
  EXPECT_EQ(call("set_sync_pins", R"({"enabled":1})").kind, commands::CommandReply::Kind::kText);
}

TEST_F(SyncCommandTableTest, FolderChoices) {
  auto reply = call("set_setup_lan_root", R"({"path":"relative/folder"})");
  EXPECT_NE(reply.json.find("Choose an absolute local folder."), std::string::npos) << reply.json;
  const std::string data = (tmp / "data").string();
  // A path below the data folder is refused too, even though x was not created here.
  reply = call("set_sync_folder", R"({"path":")" + (tmp / "data" / "x").string() + R"("})");
  EXPECT_NE(reply.json.find("That location is reserved for Kestralon's private local data."), std::string::npos);
  // The chosen folder gets a Kestralon subfolder, and the reply is that final path, the same one
  // the config keeps.
  reply = call("set_sync_folder", R"({"path":")" + (tmp / "Dropbox").string() + R"("})");
  EXPECT_EQ(reply.json, "\"" + (tmp / "Dropbox" / "Kestralon").string() + "\"");
  EXPECT_EQ(store->copy().sync_root, tmp / "Dropbox" / "Kestralon");
  // Choosing a LAN root also switches the mode to lan_only.
  reply = call("set_setup_lan_root", R"({"path":")" + (tmp / "mine").string() + R"("})");
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(store->copy().sync_mode, "lan_only");

  // Detection reports folders under the test's home. For the CloudStorage entry the name stops at
  // the dash, giving GoogleDrive, while the path keeps the full folder name.
  std::filesystem::create_directories(tmp / "home" / "Dropbox");
  std::filesystem::create_directories(tmp / "home" / "Library" / "CloudStorage" / "GoogleDrive-ada@example.com");
  EXPECT_EQ(call("detect_cloud_folders", "{}").json,
            R"([{"name":"Dropbox","path":")" + (tmp / "home" / "Dropbox").string() +
                R"("},{"name":"GoogleDrive","path":")" +
                (tmp / "home" / "Library" / "CloudStorage" / "GoogleDrive-ada@example.com").string() + R"("}])");
}

TEST_F(SyncCommandTableTest, SetWebdavStoresOnlyAnAcceptedAddress) {
  // A refused address must leave neither the password nor the URL behind.
  auto reply = call("set_webdav", R"({"url":"http://nas.local/dav","user":"ada","password":"pw"})");
  EXPECT_EQ(reply.kind, commands::CommandReply::Kind::kError);
  EXPECT_NE(reply.json.find("http is allowed only for localhost"), std::string::npos) << reply.json;
  EXPECT_EQ(password(), std::nullopt);
  EXPECT_TRUE(store->copy().webdav_url.empty());

  // Spaces around the address and the user are trimmed before they are stored.
  EXPECT_EQ(call("set_webdav", R"({"url":" https://dav.example.com/dav ","user":" ada ","password":"pw"})").json,
            "null");
  EXPECT_EQ(store->copy().webdav_url, "https://dav.example.com/dav");
  EXPECT_EQ(store->copy().webdav_user, "ada");
  EXPECT_EQ(password(), std::optional<std::string>("pw"));
  EXPECT_TRUE(log->contains("webdav backend configured"));

  // An address of spaces only counts as empty and clears the backend. The user and password sent
  // with it are ignored: "x" is not stored and "y" does not replace "pw".
  EXPECT_EQ(call("set_webdav", R"({"url":"   ","user":"x","password":"y"})").json, "null");
  EXPECT_TRUE(store->copy().webdav_url.empty());
  EXPECT_TRUE(store->copy().webdav_user.empty());
  EXPECT_EQ(password(), std::optional<std::string>("pw"));  // the stored secret stays
  EXPECT_TRUE(log->contains("webdav backend cleared"));
}

TEST_F(SyncCommandTableTest, WebdavTestChecksAddressBeforeUser) {
  // Both fields are bad here, so the message shows which check comes first. The next call has a
  // good address and reaches the user check, where two spaces count as no name.
  auto reply = call("webdav_test", R"({"url":"ftp://x","user":"  ","password":""})");
  EXPECT_NE(reply.json.find(R"("message":"Start the address with https://.")"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find(R"("kind":"validation")"), std::string::npos);
  reply = call("webdav_test", R"({"url":" https://dav.example.com ","user":"  ","password":""})");
  EXPECT_NE(reply.json.find("Enter the username for this server."), std::string::npos) << reply.json;
}

TEST_F(SyncCommandTableTest, SetSyncModeToLanOnlyBeforeSetUp) {
  // With no folder chosen, lan_only takes localsync inside the data folder as its root, and the
  // next call relies on that root being set.
  EXPECT_EQ(call("set_sync_mode", R"({"mode":"lan_only","webdavUrl":null})").json, "null");
  EXPECT_EQ(store->copy().sync_mode, "lan_only");
  EXPECT_EQ(store->copy().sync_root, tmp / "data" / "localsync");
  EXPECT_TRUE(log->contains("sync mode set to lan_only; engine not started yet (setup incomplete)"));
  // "folder" reuses the sync root. No vault is there yet, but without a cached key the device is
  // still being set up: the mode is kept and the engine waits for the vault that set-up creates.
  EXPECT_EQ(call("set_sync_mode", R"({"mode":"folder"})").json, "null");
  EXPECT_EQ(store->copy().sync_mode, "folder");
  EXPECT_TRUE(log->contains("sync mode set to folder; engine not started yet (setup incomplete)"));
  // Waiting for set-up must not be logged as a failed restart.
  EXPECT_FALSE(log->contains("error: engine restart after sync-mode switch: "));
}

}  // namespace
}  // namespace kst::desktop::sync
