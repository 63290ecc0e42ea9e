/*
 * Tests the plain keychain helpers against a credential store in memory, with faults chosen by
 * entry name. Reading, writing and probing tell the caller which step failed, whereas deleting
 * reports nothing. The last test fixes which entries have a wrapped twin and how a twin is named.
 */
#include "desktop/keyguard/keychain.hpp"

#include <gtest/gtest.h>

#include "platform/memory/credential_store_memory.hpp"
#include "tests/desktop/keyguard/keyguard_faults.hpp"

namespace kst::desktop::keyguard {
namespace {

using platform::MemoryCredentialStore;

TEST(Keychain, ReadsWritesAndDeletesWithTheirContexts) {
  MemoryCredentialStore store;
  // An absent entry is a success holding nullopt, so callers can tell "not saved" from "could not
  // be read".
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(), std::nullopt);
  ASSERT_TRUE(keychain_write_entry(store, kCredentialService, kVaultKeyEntry, "välue").ok());
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(),
            std::optional<std::string>("välue"));
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);  // already gone: silent
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).value(), std::nullopt);

  // Opening the entry comes before reading or writing it, so both calls report the same context.
  store.set_faults({.open = platform::credential_name_in({"webdav-password"})});
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kWebdavPasswordEntry).error().contexts().front(),
            "open keychain entry");
  EXPECT_EQ(keychain_write_entry(store, kCredentialService, kWebdavPasswordEntry, "x").error().contexts().front(),
            "open keychain entry");
  // The predicate for reads covers names without the "-hw" suffix, and vault-key is one of them.
  store.set_faults({.get = test::plain_entries(), .set = platform::credential_name_in({"vault-key"})});
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kVaultKeyEntry).error().contexts().front(),
            "read from OS keychain");
  EXPECT_EQ(keychain_write_entry(store, kCredentialService, kVaultKeyEntry, "x").error().contexts().front(),
            "write to OS keychain");
  store.set_faults(platform::MemoryCredentialFaults::unreachable());
  // The helper gives no result to check; the test only needs the call to come back quietly.
  keychain_delete_entry(store, kCredentialService, kVaultKeyEntry);  // unreachable: silent too
}

// The probe writes an entry, reads it back and removes it, and its detail names the step that went
// wrong.
TEST(Keychain, TheProbeSaysWhichStepFailedAndLeavesNoEntry) {
  MemoryCredentialStore store;
  EXPECT_EQ(keychain_probe(store).detail, "read/write OK");
  EXPECT_TRUE(keychain_probe(store).ok);
  EXPECT_EQ(keychain_read_entry(store, kCredentialService, kDiagnosticsProbeEntry).value(), std::nullopt);
  store.set_faults({.get = platform::credential_name_in({"diagnostics-probe"})});
  // A failed read has no message of its own: it counts as a value that did not come back.
  EXPECT_EQ(keychain_probe(store).detail, "readback mismatch");
  store.set_faults({.set = platform::credential_name_in({"diagnostics-probe"})});
  // rfind with position 0 tests for a prefix, which leaves the store's own error text after it
  // open.
  EXPECT_EQ(keychain_probe(store).detail.rfind("write failed: ", 0), 0u);
  store.set_faults({.open = platform::credential_name_in({"diagnostics-probe"})});
  const auto probe = keychain_probe(store);
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.detail.rfind("open failed: ", 0), 0u);
}

TEST(Keychain, OnlyTheKeyguardEntriesHaveTwins) {
  int kept = 0;
  // Adds up the flags, each true one counting as 1; marking a further entry as kept needs this
  // number changed.
  for (const auto& e : kEntries) kept += e.keyguard_kept;
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(hw_twin_name(kVaultDeviceKeyEntry), "vault-device-key-hw");
}

}  // namespace
}  // namespace kst::desktop::keyguard
