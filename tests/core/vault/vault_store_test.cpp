/*
 * Drives vault_update_verified over the in-memory backend. The update loads the vault, lets a
 * change callback produce a new copy, writes it, loads again and asks a second callback whether
 * the change is there; if it is not, the cycle starts over with the next attempt number. The read
 * and write counts show how far the cycle got, and the after_replace hook plays the part of
 * another device.
 */
#include "core/vault/vault_store.hpp"

#include <gtest/gtest.h>

#include "core/vault/vault_file.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

VaultFileV3 named(const std::string& device) {
  VaultFileV3 v;
  v.vault_id = "x";
  v.trusted_devices.push_back({device, "n", "w"});
  return v;
}

// A change that adds device "new"; landed when it is in the roster.
Result<std::optional<VaultFileV3>> add_new(std::uint32_t, const VaultFileV3& loaded) {
  // Building on the vault just loaded, not on one remembered from an earlier attempt, keeps roster
  // entries that another device wrote in between.
  VaultFileV3 copy = loaded;
  copy.trusted_devices.push_back({"new", "n", "w"});
  return std::optional<VaultFileV3>(std::move(copy));
}
bool has_new(const VaultFileV3& v) {
  for (const auto& d : v.trusted_devices)
    if (d.device_pub == "new") return true;
  return false;
}

TEST(VerifiedUpdate, LandsOnTheFirstAttempt) {
  test::MemoryVaultBackend backend;
  backend.put(named("a"));
  BackendVaultStore store(backend);
  auto r = vault_update_verified(store, add_new, has_new);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(has_new(*r));
  EXPECT_EQ(backend.replace_writes, 1);
  // One read loads the vault and one checks it after the write.
  EXPECT_EQ(backend.reads, 2);
}

TEST(VerifiedUpdate, AnOverwrittenWriteIsRetriedThenLost) {
  test::MemoryVaultBackend backend;
  const VaultFileV3 theirs = named("a");
  backend.put(theirs);
  // Another device writes its older copy over every save.
  backend.after_replace = [&](test::MemoryVaultBackend& b) { b.put(theirs); };
  BackendVaultStore store(backend);
  std::vector<std::uint32_t> attempts;
  auto change = [&](std::uint32_t attempt, const VaultFileV3& loaded) {
    attempts.push_back(attempt);
    return add_new(attempt, loaded);
  };
  auto r = vault_update_verified(store, change, has_new);
  // Three attempts, numbered 0 to 2, make one write each; after the third the loss is reported and
  // not retried.
  EXPECT_CORE_ERROR(r, kVaultWriteLost);
  EXPECT_EQ(backend.replace_writes, 3);
  EXPECT_EQ(attempts, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(VerifiedUpdate, SecondAttemptLandsAfterOneOverwrite) {
  test::MemoryVaultBackend backend;
  const VaultFileV3 theirs = named("a");
  backend.put(theirs);
  backend.after_replace = [&](test::MemoryVaultBackend& b) {
    // Only the first save is overwritten, so attempt 0 fails its check and attempt 1 finds its own
    // write in place.
    if (b.replace_writes == 1) b.put(theirs);
  };
  BackendVaultStore store(backend);
  auto r = vault_update_verified(store, add_new, has_new);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(backend.replace_writes, 2);
}

TEST(VerifiedUpdate, NothingToChangeWritesNothing) {
  test::MemoryVaultBackend backend;
  backend.put(named("a"));
  BackendVaultStore store(backend);
  auto r = vault_update_verified(
      store, [](std::uint32_t, const VaultFileV3&) -> Result<std::optional<VaultFileV3>> { return std::nullopt; },
      has_new);
  ASSERT_TRUE(r.ok());
  // An empty optional from the callback means there is nothing to change: the loaded vault itself
  // is returned, with no write and no second read.
  EXPECT_EQ(r->trusted_devices[0].device_pub, "a");
  EXPECT_EQ(backend.replace_writes, 0);
  EXPECT_EQ(backend.reads, 1);
}

TEST(VerifiedUpdate, FailuresEndTheLoopAtOnce) {
  test::MemoryVaultBackend backend;
  const VaultFileV3 theirs = named("a");
  backend.put(theirs);
  backend.after_replace = [&](test::MemoryVaultBackend& b) { b.put(theirs); };
  // Reads: attempt 0 load, attempt 0 reload, attempt 1 load fails.
  backend.read_override = [&]() -> Result<std::optional<Bytes>> {
    // With an override set, read_vault no longer returns the stored file by itself, so the other
    // reads hand it back here. The failing third read comes after the write of attempt 0, hence
    // one write in total.
    if (backend.reads == 3) return core_error(CoreError::from_errno(EIO));
    return backend.file;
  };
  BackendVaultStore store(backend);
  EXPECT_CORE_ERROR(vault_update_verified(store, add_new, has_new), kIo);
  EXPECT_EQ(backend.replace_writes, 1);

  test::MemoryVaultBackend empty;
  BackendVaultStore none(empty);
  // An absent vault is an error; the update does not start from an empty one.
  EXPECT_CORE_ERROR(vault_update_verified(none, add_new, has_new), kNoVault);

  test::MemoryVaultBackend ok;
  ok.put(theirs);
  BackendVaultStore refusing(ok);
  // A refusal by the callback comes back with its own error code, before anything is written.
  auto refuse = [](std::uint32_t, const VaultFileV3&) -> Result<std::optional<VaultFileV3>> {
    return core_error(CoreError::plain(CoreErrorCode::kNotTrustedDevice));
  };
  EXPECT_CORE_ERROR(vault_update_verified(refusing, refuse, has_new), kNotTrustedDevice);
  EXPECT_EQ(ok.replace_writes, 0);
}

}  // namespace
}  // namespace kst::vault
