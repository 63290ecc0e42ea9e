/*
 * Runs a device reset against a device in a two-member vault, then checks the vault, credentials,
 * files and settings for what must go and what must stay. Both fixture tests call populate() first
 * and then pass d.ctx to the reset, while the device's dialog and services record what they were
 * asked. One follows a reset through to a new identity; the other stops it at three points and
 * checks that local data survived. The last two tests call the path guards and the confirmation
 * text directly, without a reset.
 */
#include "desktop/vault/device_reset.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "platform/credential_store.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/secret_service_fixture.hpp"

namespace kst::desktop::vault {
namespace {

namespace fs = std::filesystem;
using test_support::VaultDevice;

// Parent folders are made first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the text can be read back as soon as this returns.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A device set up on a shared folder with a second member, history, peer files, a vault backup,
// credentials with hardware twins, and a link inside the data folder to a folder outside it.
class ResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // With no Secret Service the fixture pointer is null and VaultDevice is built with a null
    // store. The tests still run then; only the secret-tool check is skipped.
    keyring_ = test::SecretServiceFixture::start("test-pw", &why);
    d_ = std::make_unique<VaultDevice>(keyring_ ? &keyring_->store() : nullptr);
  }

  void populate() {
    VaultDevice& d = *d_;
    root_ = shared_.path() / "Kestralon";
    d.use_folder(root_);
    // Needs the folder chosen above. It makes this device the first member and leaves one
    // "start_sync_engine" in the recorded calls, which the call list after a reset still begins
    // with.
    ASSERT_TRUE(create_new_vault_v3(d.ctx).ok());
    kst::vault::FolderVaultBackend backend(kst::vault::sync_folder_paths(root_));
    kst::vault::BackendVaultStore vstore(backend);
    // Pairs through the vault layer, without the command's code check. It brings the vault to two
    // members, the count the later checks start from.
    ASSERT_TRUE(kst::vault::vault_pair_new_device(
                    vstore, d.device_keys.load_vault_device_key().value(),
                    kst::vault::device_public_key(other_.device_keys.load_vault_device_key().value()), "Laptop")
                    .ok());
    // Identity time and notice are given non-default values so that 0 and nullopt after the reset
    // show they were really cleared.
    ASSERT_TRUE(d.store->record_identity_created_at(1'600'000'000'000).ok());
    ASSERT_TRUE(
        d.store->record_selfheal_notice({1, "vault_entry", "It put this device back into the device list."}).ok());
    const fs::path data = d.tmp / "data";
    write_text(data / "history.db", "rows");
    write_text(data / "clip-store" / "clip_store.enc", "sealed");
    write_text(outside_.path() / "keep.txt", "mine");
    // A recursive delete that followed this link would take keep.txt with it, so that file's
    // survival is the proof that only the link is removed.
    fs::create_directory_symlink(outside_.path(), data / "linked");
    write_text(d.tmp / "cfg" / "peers.json", "{}");
    // The identity and the cached key are the real ones; the rest are stand-ins, with twins.
    for (const auto& e : keyguard::kEntries) {
      if (e.name == keyguard::kVaultDeviceKeyEntry) continue;
      if (e.name != keyguard::kVaultKeyEntry) {
        ASSERT_TRUE(keyguard::keychain_write_entry(d.credentials, platform::kCredentialService, e.name, "x").ok());
      }
      if (e.keyguard_kept) {
        ASSERT_TRUE(keyguard::keychain_write_entry(d.credentials, platform::kCredentialService,
                                                   keyguard::hw_twin_name(e.name), "twin")
                        .ok());
      }
    }
  }

  // Declared before d_ so that it is destroyed after it: d_ was handed a pointer to this fixture's
  // store.
  std::unique_ptr<test::SecretServiceFixture> keyring_;
  std::unique_ptr<VaultDevice> d_;
  VaultDevice other_;
  test::TempDir shared_, outside_;
  fs::path root_;
};

TEST_F(ResetTest, PopulatedDeviceIsWipedAndStartsFresh) {
  populate();
  VaultDevice& d = *d_;
  // Settings and public key are copied before the reset, which replaces both; afterwards there
  // would be nothing to compare with.
  const auto old = d.store->copy();
  const std::string own = d.pub_text();
  auto r = reset_this_device(d.ctx);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), (LeaveResult{root_.string(), true, true, false, true}));
  ASSERT_EQ(d.dialog.shown.size(), 1u);
  // The dialog records title and body as one string, joined by a bar.
  EXPECT_EQ(d.dialog.shown[0],
            "Reset this device?|Are you sure you want to reset this device?\n\nThis computer will be disconnected from "
            "your Kestralon mesh and removed from your other devices' list.\n\nKestralon's local settings, keys, "
            "databases, and caches on this computer will be erased.\n\nClips in your selected cloud, NAS, WebDAV, or "
            "custom folder are not deleted.");

  // Left the vault; the other member stays.
  auto vault = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root_)).value();
  ASSERT_TRUE(vault.has_value());
  ASSERT_EQ(vault->trusted_devices.size(), 1u);
  EXPECT_NE(vault->trusted_devices[0].device_pub, own);

  // Every credential gone, twins included.
  for (const auto& e : keyguard::kEntries) {
    // The read itself must succeed and find nothing; an unreadable store does not count as an
    // erased entry.
    EXPECT_EQ(keyguard::keychain_read_entry(d.credentials, platform::kCredentialService, e.name).value(), std::nullopt)
        << e.name;
    EXPECT_EQ(keyguard::keychain_read_entry(d.credentials, platform::kCredentialService, keyguard::hw_twin_name(e.name))
                  .value(),
              std::nullopt);
  }
  if (keyring_) {
    using namespace std::chrono_literals;
    // Asks by service attribute rather than by entry name, so an item whose name is not in
    // kEntries would show up too. secret-tool heads each item with a bracketed path, hence the
    // search for "[/".
    auto listed = test::run_program({"secret-tool", "search", "--all", "service", "kestralon"}, keyring_->env(), 20s);
    EXPECT_EQ(listed.out.find("[/"), std::string::npos) << listed.out;
  }

  // The data folder is there and empty; the linked folder outside it is untouched.
  EXPECT_TRUE(fs::is_directory(d.tmp / "data"));
  EXPECT_TRUE(fs::is_empty(d.tmp / "data"));
  EXPECT_TRUE(fs::exists(outside_.path() / "keep.txt"));
  // The backup sits in cfg, beside data, so emptying the data folder alone would leave it behind.
  EXPECT_FALSE(fs::exists(d.tmp / "cfg" / kst::vault::kVaultBackupFileName));

  // Fresh settings, written without the old identity time or notice.
  auto file = settings::ConfigFile(*d.folders).load().value();
  // The telemetry id is carried over into the new settings, while the device id is replaced.
  EXPECT_EQ(file.telemetry_id, old.telemetry_id);
  EXPECT_NE(file.device_id, old.device_id);
  EXPECT_EQ(file.device_identity_created_at, 0u);
  EXPECT_FALSE(file.pending_selfheal.has_value());
  // Memory and disk must agree, and the reopened usage store must run under the new device id, not
  // the erased one.
  EXPECT_EQ(d.store->copy(), file);
  EXPECT_EQ(d.services.usage_device_id, file.device_id);
  // The first entry comes from populate(); the reset's own calls start at
  // "stop_background_services". Services, transfers and jobs stop before anything is cleared, and
  // jobs start again last.
  EXPECT_EQ(d.services.calls,
            (std::vector<std::string>{"start_sync_engine", "stop_background_services", "stop_transfers", "stop_jobs",
                                      "close_usage", "peer_book_clear", "membership_delete", "pending_deletes_clear",
                                      "reopen_usage", "start_jobs"}));

  // The next start mints a new identity with no alarm.
  VaultDevice* next = d_.get();
  ASSERT_TRUE(next->device_keys.load_vault_device_key().ok());
  EXPECT_TRUE(next->identity_alarms.empty());
  EXPECT_FALSE(next->device_keys.identity_reminted());
}

TEST_F(ResetTest, RefusalsCancelAndStuckTransfersChangeNothing) {
  populate();
  VaultDevice& d = *d_;
  // Samples one local file, one credential and the member list, so a reset that got partway in any
  // of the three is caught; the label tells which attempt failed.
  auto unchanged = [&](const char* what) {
    EXPECT_TRUE(fs::exists(d.tmp / "data" / "history.db")) << what;
    EXPECT_NE(
        keyguard::keychain_read_entry(d.credentials, platform::kCredentialService, keyguard::kVaultKeyEntry).value(),
        std::nullopt)
        << what;
    auto vault = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root_)).value();
    EXPECT_EQ(vault->trusted_devices.size(), 2u) << what;
  };
  d.dialog.answer = false;
  auto cancelled = reset_this_device(d.ctx);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "Reset cancelled.");
  unchanged("cancel");

  d.dialog.answer = true;
  d.services.transfers_stop = false;
  // Drops the calls from populate(), leaving only this attempt's. The engine is started again
  // after the failure, so a refused reset does not leave sync stopped.
  d.services.calls.clear();
  auto stuck = reset_this_device(d.ctx);
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().message, "A file transfer did not stop in time. Nothing local was erased; try reset again.");
  EXPECT_EQ(d.services.calls,
            (std::vector<std::string>{"stop_background_services", "stop_transfers", "start_sync_engine"}));
  unchanged("stuck transfer");

  // A sync folder inside the data folder is refused before the dialog.
  d.services.transfers_stop = true;
  d.use_folder(d.tmp / "data" / "inner");
  // The two attempts above each reached the dialog; without this the emptiness check below would
  // see their entries.
  d.dialog.shown.clear();
  auto inside = reset_this_device(d.ctx);
  ASSERT_FALSE(inside.ok());
  EXPECT_NE(inside.error().message.find("Choose a different sync folder first; no data was changed."),
            std::string::npos);
  EXPECT_TRUE(d.dialog.shown.empty());
  EXPECT_TRUE(fs::exists(d.tmp / "data" / "history.db"));
}

TEST(ResetGuards, LanOnlyDefaultFolderAndTreeLimits) {
  VaultDevice d;
  const fs::path data = d.tmp / "data";
  fs::create_directories(data / "localsync");
  // nullopt means the folder is acceptable. A sync folder inside data passes only in "lan_only"
  // mode and only at the default path: the same path in "folder" mode is refused, and so is
  // data/other in "lan_only". A folder outside data passes.
  EXPECT_EQ(reset_check_sync_root(data, data / "localsync", "lan_only", data / "localsync"), std::nullopt);
  EXPECT_NE(reset_check_sync_root(data, data / "localsync", "folder", data / "localsync"), std::nullopt);
  EXPECT_NE(reset_check_sync_root(data, data / "other", "lan_only", data / "localsync"), std::nullopt);
  EXPECT_EQ(reset_check_sync_root(data, d.tmp / "elsewhere", "folder", data / "localsync"), std::nullopt);

  // Only an absolute folder below the root and apart from home is erased.
  for (const fs::path& p : {fs::path("relative/dir"), fs::path("/"), d.tmp / "home"}) {
    // Gives the home folder some content, so the check after the loop can show that a refusal
    // deleted nothing.
    fs::create_directories(d.tmp / "home" / "x");
    auto problems = reset_remove_tree(p, d.tmp / "home");
    ASSERT_EQ(problems.size(), 1u) << p;
    EXPECT_TRUE(problems[0].starts_with("app data directory: refusing")) << p;
  }
  EXPECT_TRUE(fs::exists(d.tmp / "home" / "x"));
  // A missing folder is no problem, and is created.
  EXPECT_TRUE(reset_remove_tree(d.tmp / "absent", std::nullopt).empty());
  EXPECT_TRUE(fs::is_directory(d.tmp / "absent"));
  // A data folder that is itself a link loses only the link.
  test::TempDir target;
  write_text(target.path() / "keep", "k");
  fs::create_directory_symlink(target.path(), d.tmp / "linkdata");
  EXPECT_TRUE(reset_remove_tree(d.tmp / "linkdata", std::nullopt).empty());
  EXPECT_TRUE(fs::exists(target.path() / "keep"));
  // symlink_status does not follow links, so this passes only if a real folder has taken the
  // link's place; a plain is_directory on the path would also accept the old link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(d.tmp / "linkdata")));
}

TEST(ResetText, PrivateLanFolderParagraphs) {
  // The first argument adds the mesh paragraph and the closing one about other devices' clips;
  // with false only the private LAN folder text remains.
  EXPECT_EQ(reset_confirmation_text(false, true),
            "Are you sure you want to reset this device?\n\nKestralon settings, keys, databases, and clips stored in "
            "its private LAN folder on this computer will be erased.");
  EXPECT_EQ(reset_confirmation_text(true, true),
            "Are you sure you want to reset this device?\n\nThis computer will be disconnected from your Kestralon "
            "mesh and removed from your other devices' list.\n\nKestralon settings, keys, databases, and clips stored "
            "in its private LAN folder on this computer will be erased.\n\nClips held by your other devices are not "
            "deleted.");
}

}  // namespace
}  // namespace kst::desktop::vault
