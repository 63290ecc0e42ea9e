#include "desktop/keyguard/keychain.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::keyguard {
namespace {

using platform::MemoryCredentialStore;

TEST(Keychain, ReadsWritesAndDeletesWithTheirContexts) {
  MemoryCredentialStore store;
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(), std::nullopt);
  ASSERT_TRUE(keychain_write_entry(store, kCredentialService, kVaultKeyEntry, "välue").ok());
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(),
            std::optional<std::string>("välue"));
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);  // already gone: silent
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(), std::nullopt);

  store.set_faults({.open_fails = {"webdav-password"}});
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kWebdavPasswordEntry).error().contexts().front(),
            "open keychain entry");
  EXPECT_EQ(keychain_write_entry(store, kCredentialService, kWebdavPasswordEntry, "x").error().contexts().front(),
            "open keychain entry");
  store.set_faults({.write_fails = {"vault-key"}, .plain_reads_fail = true});
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).error().contexts().front(),
            "read from OS keychain");
  EXPECT_EQ(keychain_write_entry(store, kCredentialService, kVaultKeyEntry, "x").error().contexts().front(),
            "write to OS keychain");
  store.set_faults({.unreachable = true});
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);  // unreachable: silent too
}

TEST(Keychain, OnlyTheKeyguardEntriesHaveTwins) {
  int kept = 0;
  for (const auto& e : kEntries) kept += e.keyguard_kept;
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(hw_twin_name(kVaultDeviceKeyEntry), "vault-device-key-hw");
}

}  // namespace
}  // namespace kst::desktop::keyguard
