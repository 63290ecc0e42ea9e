/*
 * Checks switch_sync_location, which moves a device to another sync method or folder: what it
 * refuses, how the vault gets to the new place and what a failure leaves untouched. Settings,
 * vault and host are set up first, then the switch is called and its effects are read back from
 * the stored config, the credential store, the log and the notes. The first fixture keeps
 * passwords in memory; the second needs a Secret Service and a WebDAV server and skips its tests
 * where either cannot be started.
 */
#include "desktop/sync/location_switch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/vault/vault_file.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::desktop::sync {
namespace {

using test_support::EngineFixture;

// A missing entry comes back as nullopt, which the tests use to show that no password was stored.
std::optional<std::string> stored_password(platform::CredentialStore& store) {
  return keyguard::keychain_read_entry(store, platform::kCredentialService, keyguard::kWebdavPasswordEntry).value();
}

// Passes the strings on untouched. One test puts spaces round the address on purpose, so trimming
// it here would hide what the switch does.
WebdavSettingsInput dav_input(std::string url, std::string user, std::string pass) {
  WebdavSettingsInput in;
  in.url = std::move(url);
  in.user = std::move(user);
  in.password = std::move(pass);
  return in;
}

class LocationSwitchTest : public ::testing::Test, protected EngineFixture {
 protected:
  // Config and vault are in place before the engine starts. The function returns void because
  // ASSERT needs that, and a failed ASSERT leaves only this helper, not the test that called it.
  void start_on_shared_folder() {
    configure([&](settings::AppConfig& c) {
      c.sync_mode = "folder";
      c.sync_root = shared_folder();
      c.lan_enabled = false;
    });
    key_ = put_v3_vault(shared_folder());
    ASSERT_TRUE(make_host().start_sync_engine().value());
  }
  // Kept so that a test can write a second vault under the same key.
  kst::vault::VaultKey key_;
};

TEST_F(LocationSwitchTest, RefusalsChangeNothing) {
  start_on_shared_folder();
  // A copy of the whole config, compared once after all four refused calls, so a change made by
  // any of them shows up.
  const settings::AppConfig before = store->copy();
  struct Case {
    std::string mode;
    std::optional<std::filesystem::path> root;
    const char* message;
  };
  // The webdav row fails because neither the call nor the settings made above give a URL. The
  // folder row names a directory inside the data folder, so the refusal has to cover what lies
  // below it as well.
  const Case cases[] = {
      {"cloud", std::nullopt, "unknown sync method 'cloud'"},
      {"webdav", std::nullopt, "WebDAV URL is required for this sync method."},
      {"folder", tmp / "data" / "inner",
       "That location is reserved for Kestralon's private local data. Choose another folder."},
  };
  for (const auto& c : cases) {
    Status st = switch_sync_location(*host, c.mode, std::nullopt, c.root, 5, std::nullopt);
    ASSERT_FALSE(st.ok()) << c.mode;
    EXPECT_EQ(st.error().message(), c.message);
  }
  // An address refused before anything is sent: plain http to another computer.
  Status st =
      switch_sync_location(*host, "webdav", dav_input("http://192.0.2.1/dav", "u", "p"), std::nullopt, 5, std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "Use https:// so your password is not sent in the clear (http is allowed only for localhost).");
  EXPECT_EQ(store->copy(), before);
  // The password "p" came with the refused address and must not have reached the store.
  EXPECT_EQ(stored_password(memory_store), std::nullopt);
  // The engine started before the calls is still up: a refusal must not cost the user a running
  // sync.
  EXPECT_TRUE(host->running());
}

TEST_F(LocationSwitchTest, AFolderThatHoldsAVaultKeepsIt) {
  start_on_shared_folder();
  // The same key's vault as another device wrote it (its own name for this device).
  const auto other = tmp / "other" / "Kestralon";
  // Uses this device's own public key, so the vault waiting in the other folder already lists this
  // device as trusted.
  const auto pub = kst::vault::device_public_key(device_keys.load_vault_device_key().value());
  auto written = kst::vault::vault_v3_assemble(key_, pub, "renamed elsewhere", "vault-id-there", clock);
  ASSERT_TRUE(written.ok());
  ASSERT_TRUE(
      kst::vault::vault_write_create_only_local(kst::vault::sync_folder_open(other).value(), written.value()).ok());
  std::vector<std::pair<std::string, std::string>> events;
  // Hooked in after the first start, so only events of the switch are collected. The string views
  // are copied into strings because they need not outlive the call.
  host->deps().telemetry_event = [&](std::string_view e, std::string_view d) { events.emplace_back(e, d); };
  Status st = switch_sync_location(*host, "folder", std::nullopt, other, 77, std::string("Den PC"));
  ASSERT_TRUE(st.ok()) << st.error().to_string();
  // The device is set up on its new method: one finished set-up, with that method.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"setup_done", "folder"}}));
  // Still their vault (the restart's self-heal may stamp its proof, nothing more).
  auto kept = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(other)).value();
  ASSERT_TRUE(kept.has_value());
  // Neither this id nor the name below comes from the vault in the old folder, so finding both
  // shows that the switch did not write its own vault over the one it met.
  EXPECT_EQ(kept->vault_id, "vault-id-there");
  EXPECT_EQ(kept->trusted_devices.at(0).name, "renamed elsewhere");
  // The LAN-only test further down expects this same line when a vault really is carried over.
  EXPECT_FALSE(log->contains("migrated vault.json into the new sync backend"));
  EXPECT_EQ(store->copy().sync_root, other);
  // 77 is the time passed to the switch, which the host keeps.
  EXPECT_EQ(host->switch_time()->load(), 77u);
  // The last argument of the call adds the part in brackets; the WebDAV test passes none and gets
  // the note without it.
  EXPECT_EQ(notes.back(), "Kestralon|Sync method: Shared cloud or NAS folder (switched by Den PC)");
}

// Folder -> LAN only -> WebDAV on a real Apache, the password in a real Secret Service: the vault
// travels create-only, the engine restarts each time, and a failed probe keeps the old password.
class LocationSwitchPeersTest : public ::testing::Test {
 protected:
  // A skip here also skips the test body, so the tests use these pointers without checking them.
  // The keyring has to start before the fixture, which is built on a pointer to its store.
  void SetUp() override {
    std::string why;
    keyring_ = test::SecretServiceFixture::start("test-pw", &why);
    if (!keyring_) GTEST_SKIP() << "no Secret Service on this machine: " << why;
    dav_ = test::DavServer::start(test::DavServerKind::kApache, &why);
    if (!dav_) GTEST_SKIP() << "WebDAV server not available: " << why;
    fx_ = std::make_unique<EngineFixture>(&keyring_->store());
  }

  // Members are destroyed in reverse order, so fx_ goes before the keyring whose store it points
  // to. Keep it declared last.
  std::unique_ptr<test::SecretServiceFixture> keyring_;
  std::unique_ptr<test::DavServer> dav_;
  std::unique_ptr<EngineFixture> fx_;
};

TEST_F(LocationSwitchPeersTest, FolderToLanOnlyToWebdavCarriesTheVault) {
  EngineFixture& f = *fx_;
  f.configure([&](settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = f.shared_folder();
    c.lan_enabled = false;
  });
  f.put_v3_vault(f.shared_folder());
  SyncEngineHost& h = f.make_host();
  ASSERT_TRUE(h.start_sync_engine().value());
  // Taken after the start, since starting may itself stamp the vault. Both later locations are
  // compared with this text byte for byte.
  const std::string vault_text = test::read_file(f.shared_folder() / "vault.json");  // as the start left it

  // No root is given, so the switch picks one itself: localsync inside the data folder, a place it
  // refuses when a user chooses it.
  Status to_lan = switch_sync_location(h, "lan_only", std::nullopt, std::nullopt, 10, std::nullopt);
  ASSERT_TRUE(to_lan.ok()) << to_lan.error().to_string();
  const auto local = f.tmp / "data" / "localsync";
  EXPECT_EQ(f.store->copy().sync_root, local);
  EXPECT_EQ(test::read_file(local / "vault.json"), vault_text);
  EXPECT_TRUE(f.log->contains("migrated vault.json into the new sync backend"));
  EXPECT_TRUE(h.running());

  // The server refuses a wrong password: nothing is stored, nothing changes.
  Status refused = switch_sync_location(h, "webdav", dav_input(dav_->dav_url(), dav_->user(), "wrong"), std::nullopt,
                                        11, std::nullopt);
  ASSERT_FALSE(refused.ok());
  // The failure's own words in the sentence, not its kind ("io error: ").
  EXPECT_EQ(refused.error().message(),
            "Could not reach the new sync backend; nothing was changed. (webdav: authentication failed)");
  // Nothing was stored before this attempt, so a null here means the rejected password left no
  // trace.
  EXPECT_EQ(stored_password(keyring_->store()), std::nullopt);
  EXPECT_EQ(f.store->copy().sync_mode, "lan_only");

  Status to_dav =
      switch_sync_location(h, "webdav", dav_input("  " + dav_->dav_url() + " ", dav_->user(), dav_->password()),
                           std::nullopt, 12, std::nullopt);
  ASSERT_TRUE(to_dav.ok()) << to_dav.error().to_string();
  const settings::AppConfig now = f.store->copy();
  EXPECT_EQ(now.sync_mode, "webdav");
  // The address went in with two spaces before it and one after; it is stored without them.
  EXPECT_EQ(now.webdav_url, dav_->dav_url());
  EXPECT_EQ(now.webdav_user, dav_->user());
  EXPECT_EQ(stored_password(keyring_->store()), dav_->password());
  // Read from the server's own directory and not through the client, so it proves what actually
  // arrived there.
  EXPECT_EQ(test::read_file(dav_->data_root() / "vault.json"), vault_text);
  EXPECT_TRUE(std::filesystem::is_directory(dav_->data_root() / "clips"));
  EXPECT_TRUE(h.running());
  EXPECT_EQ(f.notes.back(), "Kestralon|Sync method: WebDAV server");
}

TEST_F(LocationSwitchPeersTest, AFailedProbeKeepsTheStoredPassword) {
  EngineFixture& f = *fx_;
  // Stored before the switch, so the test can tell an untouched password from one that was lost or
  // replaced.
  ASSERT_TRUE(keyguard::keychain_write_entry(keyring_->store(), platform::kCredentialService,
                                             keyguard::kWebdavPasswordEntry, "old-pw")
                  .ok());
  f.configure([&](settings::AppConfig& c) {
    c.sync_mode = "webdav";
    c.webdav_url = dav_->dav_url();
    c.webdav_user = dav_->user();
  });
  SyncEngineHost& h = f.make_host();
  // Held, so no parallel test's server comes to listen there meanwhile.
  const test::PortReservation nobody = test::reserve_listen_port();
  ASSERT_NE(nobody.port(), 0);
  // The port is reserved but serves no WebDAV, so the probe of the new address fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(nobody.port()) + "/dav";
  Status st = switch_sync_location(h, "webdav", dav_input(closed, "someone", "new-pw"), std::nullopt, 3, std::nullopt);
  ASSERT_FALSE(st.ok());
  // Only the beginning is compared, because the reason in the brackets depends on how the
  // connection fails.
  EXPECT_TRUE(st.error().message().starts_with("Could not reach the new sync backend; nothing was changed. ("));
  EXPECT_TRUE(f.log->contains("sync-mode switch aborted, new backend probe failed: "));
  EXPECT_EQ(stored_password(keyring_->store()), std::optional<std::string>("old-pw"));
  // The address must survive together with the password: an old password beside a new address
  // would leave the device unable to sync.
  EXPECT_EQ(f.store->copy().webdav_url, dav_->dav_url());
}

}  // namespace
}  // namespace kst::desktop::sync
