#include "desktop/sync/vault_recovery.hpp"

#include <gtest/gtest.h>

#include "core/vault/key_history.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"

namespace kst::desktop::sync {
namespace {

struct AdoptFixture : test_support::EngineFixture {
  RecoveryContext ctx() { return RecoveryContext{backend_ctx, device_keys, *store, *folders, clock}; }
  kst::vault::FolderVaultBackend vault_backend() {
    return kst::vault::FolderVaultBackend(kst::vault::sync_folder_paths(shared_folder()));
  }
  kst::vault::VaultFileV3 vault() { return kst::vault::vault_load_v3(vault_backend()).value().value(); }
  void replace(const kst::vault::VaultFileV3& v) {
    auto b = vault_backend();
    ASSERT_TRUE(kst::vault::vault_write_replace(b, v).ok());
  }
  bool logged_startup() const {
    for (const auto& l : log->lines())
      if (l.rfind("startup: ", 0) == 0) return true;
    return false;
  }
  BackendContext backend_ctx{credentials, {}};
};

// Rotated once elsewhere while this device was off: the new key follows from the cached one, so
// it is adopted, cached, and the older key stays readable through the history.
TEST(VaultAdoptRotatedKey, AdoptsAKeyWhoseHistoryHoldsTheCachedOne) {
  AdoptFixture f;
  f.configure([&](settings::AppConfig& c) { c.sync_root = f.shared_folder(); });
  const auto cached = f.put_v3_vault(f.shared_folder());
  auto v = f.vault();
  ASSERT_TRUE(kst::vault::vault_key_history_ensure(v, cached).ok());
  auto rekeyed = kst::vault::vault_rekey(v, cached, 1'700'000'100'000);
  ASSERT_TRUE(rekeyed.ok()) << rekeyed.error().to_string();
  f.replace(v);

  const crypto::VaultKeyring keys = vault_adopt_rotated_key(f.ctx(), f.store->copy(), cached);
  EXPECT_EQ(keys.current, rekeyed.value().key);
  EXPECT_EQ(keys.current_epoch, v.key_epoch);
  ASSERT_NE(keys.key_for_epoch(0), nullptr);
  EXPECT_EQ(*keys.key_for_epoch(0), cached);
  EXPECT_EQ(*f.device_keys.load_vault_key().value(), rekeyed.value().key);
  EXPECT_TRUE(f.log->contains("startup: this vault was rekeyed elsewhere; adopted the new vault key"));
  // This device's local copy is the rekeyed vault: a running Shared files runtime takes its key from it.
  auto copy = kst::vault::vault_backup_load(*f.folders->config_dir());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->key_epoch, v.key_epoch);
}

// A replaced vault whose entry for this device opens to an unrelated key is refused, and so is
// storage that is not there: the engine runs on the cached key alone, at epoch 0.
TEST(VaultAdoptRotatedKey, FallsBackToTheCachedKey) {
  AdoptFixture f;
  // No storage configured: the fallback, no log line.
  {
    const auto cached = kst::vault::VaultKey{};
    const crypto::VaultKeyring keys = vault_adopt_rotated_key(f.ctx(), f.store->copy(), cached);
    EXPECT_EQ(keys.current, cached);
    EXPECT_EQ(keys.current_epoch, 0u);
    EXPECT_TRUE(keys.history.empty());
    EXPECT_FALSE(f.logged_startup());
  }
  f.configure([&](settings::AppConfig& c) { c.sync_root = f.shared_folder(); });
  const auto cached = f.put_v3_vault(f.shared_folder());
  auto secret = f.device_keys.load_vault_device_key().value();
  auto other = kst::vault::vault_create_v3(kst::vault::device_public_key(secret), "this desk", f.clock).value();
  other.vault.key_epoch = 3;
  f.replace(other.vault);

  const crypto::VaultKeyring keys = vault_adopt_rotated_key(f.ctx(), f.store->copy(), cached);
  EXPECT_EQ(keys.current, cached);
  EXPECT_EQ(keys.current_epoch, 0u);
  EXPECT_TRUE(keys.history.empty());
  EXPECT_EQ(*f.device_keys.load_vault_key().value(), cached);
  EXPECT_TRUE(f.log->contains("startup: refused a vault key that does not follow from this device's own"));
}

// Approving a pairing after vault.json was deleted: the private LAN folder is rebuilt from the
// cached key and the pairing can go on; a shared folder is left alone and the approval fails.
TEST(VaultRepairBeforePairing, RebuildsOnlyThePrivateFolder) {
  AdoptFixture f;
  const auto local = settings::local_sync_dir(*f.folders);
  ASSERT_TRUE(local.has_value());
  f.configure([&](settings::AppConfig& c) {
    c.sync_mode = "lan_only";
    c.sync_root = *local;
  });
  const auto cached = f.put_v3_vault(*local);
  std::filesystem::remove(*local / "vault.json");
  const auto secret = f.device_keys.load_vault_device_key().value();
  auto repaired = vault_repair_before_pairing(f.ctx(), f.store->copy(), secret);
  ASSERT_TRUE(repaired.ok()) << repaired.error().to_string();
  EXPECT_EQ(repaired.value().key, cached);
  EXPECT_FALSE(repaired.value().vault_id.empty());
  EXPECT_TRUE(std::filesystem::exists(*local / "vault.json"));
  EXPECT_TRUE(
      f.log->contains("repaired a missing/corrupt vault.json locally from the cached vault key before pairing (v3)"));

  f.configure([&](settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = f.shared_folder();
  });
  f.put_v3_vault(f.shared_folder());
  std::filesystem::remove(f.shared_folder() / "vault.json");
  auto refused = vault_repair_before_pairing(f.ctx(), f.store->copy(), secret);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(std::filesystem::exists(f.shared_folder() / "vault.json"));
}

}  // namespace
}  // namespace kst::desktop::sync
