/*
 * Exercises the operations that change who belongs to a vault, from creation through pairing,
 * revoking and recovery, and checks the stored file, the key and the errors they leave. The
 * fixture holds three devices, a hand-set clock and a store over an in-memory backend; start()
 * publishes a vault led by `a` and keeps its key in `key`. Races are staged with the backend's
 * hooks: after_replace overwrites what has just been written, read_override changes what a read
 * sees, and replace_writes then shows how many attempts were made. vault_key_matches is the usual
 * proof that a device can still open the vault with its own secret.
 */
#include "core/vault/membership.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_file.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::make_device;
using test::MemoryVaultBackend;
using test::TestDevice;

bool listed(const VaultFileV3& v, const TestDevice& d) { return vault_find_device(v, d.pub_text) != nullptr; }

class Membership : public ::testing::Test {
 protected:
  // In milliseconds; the create test expects this same number back as rotated_at_ms.
  ManualClock clock{1'700'000'000'000};
  TestDevice a = make_device();
  TestDevice b = make_device();
  TestDevice c = make_device();
  MemoryVaultBackend backend;
  // Works on `backend` itself, so it is declared after it: members are built in this order and
  // destroyed in reverse.
  BackendVaultStore store{backend};
  // Filled by start(), and replaced each time start() runs again.
  VaultKey key;

  // A vault of `a` (and the others given) on the backend.
  VaultFileV3 start(std::initializer_list<const TestDevice*> others = {}) {
    auto made = vault_create_v3(a.pub, "A", clock);
    // EXPECT and not ASSERT, because a failing ASSERT does a plain return and this function has to
    // return a vault.
    EXPECT_TRUE(made.ok());
    key = made->key;
    // Entries are appended under the same key, so the roster is `a` followed by the others in the
    // order given. Tests rely on that when they index trusted_devices[1] or [2].
    for (const TestDevice* d : others) EXPECT_TRUE(vault_upsert_trusted_device(made->vault, key, d->pub, "other").ok());
    // Puts the file in place directly, which does not count in replace_writes; Leaving still
    // expects 0 there after start().
    backend.put(made->vault);
    return made->vault;
  }
};

TEST_F(Membership, CreateMakesAOneDeviceVault) {
  auto made = vault_create_v3(a.pub, "Desk", clock);
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  const VaultFileV3& v = made->vault;
  EXPECT_EQ(v.v, 3u);
  ASSERT_EQ(v.vault_id.size(), 36u);
  // In the 36-character UUID form, eight digits, a dash, four digits and a dash take indexes 0 to
  // 13, so index 14 is the version digit and '4' means a random id.
  EXPECT_EQ(v.vault_id[14], '4');
  EXPECT_EQ(v.key_epoch, 0u);
  ASSERT_EQ(v.trusted_devices.size(), 1u);
  EXPECT_EQ(v.trusted_devices[0].device_pub, a.pub_text);
  EXPECT_EQ(v.trusted_devices[0].name, "Desk");
  EXPECT_EQ(v.rotated_at_ms, 1'700'000'000'000u);
  // A new vault holds none of the three; one that is present would make the whole expression true.
  // The history comes later, when a device is paired.
  EXPECT_FALSE(v.recovery || v.recovery_v2 || v.key_history);
  EXPECT_TRUE(vault_key_matches(v, made->key, a.secret, a.pub).ok());

  // A clock before 1970 gives a negative time while the field is unsigned: -5 has to become 0, not
  // wrap round to a huge number.
  ManualClock before_1970(-5);
  EXPECT_EQ(vault_create_v3(a.pub, "x", before_1970)->vault.rotated_at_ms, 0u);

  // Here the caller brings the key and the id is derived from it, so the same key gives the same
  // id again. vault_create_v3 makes both up instead.
  auto fresh = vault_new_v3(made->key, a.secret, a.pub, "Desk", clock);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->vault_id, vault_id_derive(made->key));
  // The self-test refuses a secret that does not belong to the public key.
  EXPECT_FALSE(vault_new_v3(made->key, b.secret, a.pub, "Desk", clock).ok());
}

TEST_F(Membership, PairingUpsertsAndStampsAHistory) {
  start();
  // No key is passed in: `a` gets it by opening its own wrap with its secret, and the key is then
  // wrapped for B. That is why a caller outside the roster ends in kNotTrustedDevice.
  auto paired = vault_pair_new_device(store, a.secret, b.pub, "Laptop");
  ASSERT_TRUE(paired.ok()) << paired.error().to_string();
  ASSERT_EQ(paired->trusted_devices.size(), 2u);
  ASSERT_TRUE(paired->key_history);
  EXPECT_TRUE(vault_key_history_opens(*paired, key));
  EXPECT_TRUE(vault_key_matches(*paired, key, b.secret, b.pub).ok());
  // Copied out so that it can be compared with the wrap the second pairing writes.
  const std::string first_wrap = paired->trusted_devices[1].wrap;

  // Pairing a public key that is already listed replaces its entry in place: still two devices,
  // the new name, and a new wrap. The wrap differs although key and device are the same, because
  // each sealing is fresh.
  auto again = vault_pair_new_device(store, a.secret, b.pub, "Laptop 2");
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->trusted_devices.size(), 2u);
  EXPECT_EQ(again->trusted_devices[1].name, "Laptop 2");
  EXPECT_NE(again->trusted_devices[1].wrap, first_wrap);

  // A device outside the vault cannot pair anyone.
  EXPECT_CORE_ERROR(vault_pair_new_device(store, c.secret, c.pub, "C"), kNotTrustedDevice);
}

TEST_F(Membership, AddingNeedsNoHistory) {
  start();
  // The key is handed over directly here, and the history stays absent, unlike after pairing.
  auto added = vault_add_trusted_device(store, key, b.pub, "B");
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(listed(*added, b));
  EXPECT_FALSE(added->key_history);
}

TEST_F(Membership, RemovingRotatesTheKeyAway) {
  VaultFileV3 v = start({&b});
  // An empty record will do, since only its presence matters. A legacy wrap seals the key under
  // the passphrase itself, so a rotation without the passphrase cannot renew it and drops it,
  // reporting recovery_cleared.
  v.recovery = RecoveryWrap{};
  // Taken before the removal, which erases B's entry and the wrap with it.
  const std::string b_old_wrap = v.trusted_devices[1].wrap;

  // Changes `v` in memory without any store. The new key is handed back in `r`, and `key` is out
  // of date for this vault from here on.
  auto r = vault_remove_device(v, key, b.pub_text, clock);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(v.trusted_devices.size(), 1u);
  EXPECT_EQ(v.key_epoch, 1u);
  EXPECT_FALSE(v.recovery);
  EXPECT_TRUE(r->recovery_cleared);
  EXPECT_TRUE(vault_key_matches(v, r->key, a.secret, a.pub).ok());
  // B's old wrap opens only to the old key.
  VaultFileV3 with_old_b = v;
  // With the entry back in the roster the lookup finds B, so the failure below comes from the key
  // its wrap holds and not from a missing device.
  with_old_b.trusted_devices.push_back({b.pub_text, "B", b_old_wrap});
  EXPECT_CORE_ERROR(vault_key_matches(with_old_b, r->key, b.secret, b.pub), kAuthFailed);

  // A snapshot to show that neither refusal below touches the vault, its epoch included.
  const VaultFileV3 one = v;
  auto gone = vault_remove_device(v, r->key, b.pub_text, clock);
  EXPECT_CORE_ERROR(gone, kNotFound);
  EXPECT_EQ(core_error_fmt(test::core_failure(gone.error())), "entry not found: trusted device");
  auto last = vault_remove_device(v, r->key, a.pub_text, clock);
  EXPECT_CORE_ERROR(last, kMalformedVault);
  EXPECT_EQ(test::core_failure(last.error()).text, "cannot remove the last trusted device from a vault");
  EXPECT_EQ(v, one);
}

TEST_F(Membership, Leaving) {
  start();
  // The leaving device is known by its secret alone. With nobody else on the roster the call is
  // refused before anything is written, hence the zero writes below.
  auto alone = vault_leave(store, a.secret, clock);
  EXPECT_CORE_ERROR(alone, kMalformedVault);
  EXPECT_EQ(test::core_failure(alone.error()).text,
            "this is the last device in the vault; removing it would leave a vault nobody can open");
  EXPECT_EQ(backend.replace_writes, 0);

  // A second start() puts a new vault and a new key in place, so the epoch counts from 0 again and
  // one rotation gives 1.
  start({&b});
  auto left = vault_leave(store, b.secret, clock);
  ASSERT_TRUE(left.ok()) << left.error().to_string();
  EXPECT_FALSE(listed(left->vault, b));
  EXPECT_EQ(left->vault.key_epoch, 1u);
  EXPECT_TRUE(vault_key_history_opens(left->vault, left->key));
  // B's entry went with the first call, so its secret no longer matches any device in the stored
  // vault.
  EXPECT_CORE_ERROR(vault_leave(store, b.secret, clock), kNotTrustedDevice);
}

TEST_F(Membership, RevokeRefusalsAndNotFound) {
  start({&b});
  // Counting starts here, so the zero below shows that revoking oneself is refused before the
  // vault is even loaded.
  backend.reads = 0;
  // The flag tells whether the vault is device-local: false rotates the key and yields
  // RevokeRekeyed, true keeps the key and yields RevokeRemovedKeyKept.
  auto self = vault_revoke_device(store, a.secret, a.pub_text, false, clock);
  EXPECT_CORE_ERROR(self, kSelfRevoke);  // a refused request, not a damaged vault
  EXPECT_EQ(self.error().message(), "a device cannot revoke itself from the vault");
  EXPECT_EQ(backend.reads, 0);
  EXPECT_CORE_ERROR(vault_revoke_device(store, a.secret, c.pub_text, false, clock), kNotFound);
  EXPECT_CORE_ERROR(vault_revoke_device(store, a.secret, c.pub_text, true, clock), kNotFound);
  // The target is listed this time, but the caller is not, and that is enough to refuse.
  EXPECT_CORE_ERROR(vault_revoke_device(store, c.secret, b.pub_text, false, clock), kNotTrustedDevice);
}

// The first write, at epoch 1 without B, is replaced by a roster that also lacks B but still has
// epoch 0 and the old key. B knows that key, so being off the list is not enough and the revoke
// has to rotate once more. The retry starts from the stored epoch 0, which is why two writes still
// end at epoch 1.
TEST_F(Membership, RekeyedRevokeRotatesAgainWhenOnlyTheRotationWasLost) {
  const VaultFileV3 original = start({&b, &c});
  // Another device writes the roster without B but at the old epoch and key.
  VaultFileV3 removal_only = original;
  std::erase_if(removal_only.trusted_devices, [&](const TrustedDevice& d) { return d.device_pub == b.pub_text; });
  backend.after_replace = [&](MemoryVaultBackend& m) {
    // The hook runs after each write; acting on the first one alone lets the second stand.
    if (m.replace_writes == 1) m.put(removal_only);
  };
  auto r = vault_revoke_device(store, a.secret, b.pub_text, false, clock);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // std::get throws if the revoke ended in the other alternative, which also fails the test. The
  // reference points into `r`.
  const auto& done = std::get<RevokeRekeyed>(*r);
  EXPECT_EQ(backend.replace_writes, 2);
  EXPECT_EQ(done.vault.key_epoch, 1u);
  EXPECT_FALSE(listed(done.vault, b));
  EXPECT_TRUE(vault_key_matches(done.vault, done.key, a.secret, a.pub).ok());
  // C was no part of the revoke and has to be carried along: its entry is wrapped again for the
  // new key.
  EXPECT_TRUE(vault_key_matches(done.vault, done.key, c.secret, c.pub).ok());
}

// This time the file that replaces ours has B removed and the key already rotated, so the goal is
// reached by someone else's write. The revoke must stop after its one write and return the vault
// and key that are stored, not the ones it made itself.
TEST_F(Membership, RekeyedRevokeStopsWhenSomeoneElseAlreadyRotated) {
  const VaultFileV3 original = start({&b, &c});
  VaultFileV3 rotated = original;
  std::erase_if(rotated.trusted_devices, [&](const TrustedDevice& d) { return d.device_pub == b.pub_text; });
  // B is erased first, so the new key is made for a roster without it.
  auto theirs = vault_rekey(rotated, key, 1);
  ASSERT_TRUE(theirs.ok());
  rotated.key_epoch = 5;  // several rotations happened meanwhile
  backend.after_replace = [&](MemoryVaultBackend& m) {
    if (m.replace_writes == 1) m.put(rotated);
  };
  auto r = vault_revoke_device(store, a.secret, b.pub_text, false, clock);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& done = std::get<RevokeRekeyed>(*r);
  EXPECT_EQ(backend.replace_writes, 1);
  // Epoch 5 is what the other device stored; our own lost write would have carried 1.
  EXPECT_EQ(done.vault.key_epoch, 5u);
  EXPECT_TRUE(done.key == theirs->key);
}

TEST_F(Membership, DeviceLocalRevokeKeepsTheKey) {
  const VaultFileV3 original = start({&b, &c});
  auto sink = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(sink);
  auto r = vault_revoke_device(store, a.secret, b.pub_text, true, clock);
  // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and later
  // tests would then log into this sink.
  set_log_sink(previous);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const VaultFileV3& v = std::get<RevokeRemovedKeyKept>(*r).vault;
  EXPECT_EQ(v.key_epoch, original.key_epoch);
  ASSERT_EQ(v.trusted_devices.size(), 2u);
  EXPECT_EQ(v.trusted_devices[0], original.trusted_devices[0]);
  // With B gone, C moves from index 2 to index 1. Its whole entry is equal, wrap included, which
  // shows that nothing was wrapped again.
  EXPECT_EQ(v.trusted_devices[1], original.trusted_devices[2]);
  EXPECT_TRUE(sink->contains(
      "vault[revoke] device-local vault: entry removed, key kept at epoch 0 (a rekey here reaches no peer and would "
      "evict this device from its own mesh); roster now 2"));

  // Overwritten every time: lost after three writes.
  backend.put(original);
  backend.replace_writes = 0;
  backend.after_replace = [&](MemoryVaultBackend& m) { m.put(original); };
  EXPECT_CORE_ERROR(vault_revoke_device(store, a.secret, b.pub_text, true, clock), kVaultWriteLost);
  EXPECT_EQ(backend.replace_writes, 3);
}

TEST_F(Membership, CreateOrAdopt) {
  // Nothing there: a vault whose id comes from the key.
  VaultKey k;
  k.bytes[0] = 1;
  auto made = vault_create_or_adopt(backend, k, a.secret, a.pub, "A", clock);
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  EXPECT_EQ(made->vault_id, vault_id_derive(k));
  EXPECT_EQ(backend.vault(), *made);

  // A valid vault is taken as it is, whoever made it.
  const int writes = backend.replace_writes;
  // B is not on the stored roster, yet the call succeeds: a valid file is returned without asking
  // whether the caller can open it, and nothing is written.
  auto adopted = vault_create_or_adopt(backend, key, b.secret, b.pub, "B", clock);
  ASSERT_TRUE(adopted.ok());
  EXPECT_EQ(*adopted, *made);
  EXPECT_EQ(backend.replace_writes, writes);

  // Bytes that are no vault at all are replaced by a new one. The version 2 file below is
  // recognised as a vault, so it is refused instead of overwritten.
  backend.file = to_bytes("plain text");
  ASSERT_TRUE(vault_create_or_adopt(backend, k, a.secret, a.pub, "A", clock).ok());
  EXPECT_EQ(backend.vault().vault_id, vault_id_derive(k));

  backend.file = to_bytes(R"({"v":2,"vault_id":"old"})");
  EXPECT_CORE_ERROR(vault_create_or_adopt(backend, k, a.secret, a.pub, "A", clock), kIncompatibleVaultVersion);

  // Another device publishes between our load and our probe.
  const VaultFileV3 theirs = start();
  int read_count = 0;
  // The first read reports no file, which sends the call on to create one. Later reads show the
  // vault of the other device, and that one must be returned in place of ours.
  backend.read_override = [&]() -> Result<std::optional<Bytes>> {
    if (++read_count == 1) return std::optional<Bytes>{};
    return backend.file;
  };
  auto raced = vault_create_or_adopt(backend, k, a.secret, a.pub, "A", clock);
  ASSERT_TRUE(raced.ok()) << raced.error().to_string();
  EXPECT_EQ(*raced, theirs);
}

// The whole life of a vault: create, add, remove (rotation), set a recovery passphrase, rotate,
// recover with it.
TEST_F(Membership, LifeCycle) {
  auto made = vault_create_v3(a.pub, "A", clock);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(vault_write_create_only(backend, made->vault).ok());
  const VaultKey k0 = made->key;

  auto paired = vault_pair_new_device(store, a.secret, b.pub, "B");
  ASSERT_TRUE(paired.ok());
  auto added = vault_add_trusted_device(store, k0, c.pub, "C");
  ASSERT_TRUE(added.ok());
  // B was paired and C added without a rotation, so B's wrap still opens to the first key, k0.
  auto k_b = vault_unwrap_key_for_device(*added, b.secret, b.pub);
  ASSERT_TRUE(k_b.ok());
  EXPECT_TRUE(*k_b == k0);

  auto revoked = vault_revoke_device(store, a.secret, c.pub_text, false, clock);
  ASSERT_TRUE(revoked.ok()) << revoked.error().to_string();
  const VaultKey k1 = std::get<RevokeRekeyed>(*revoked).key;
  // The revoke wrote through the store, so the current vault is read back from the backend before
  // it is edited below.
  VaultFileV3 v = backend.vault();
  EXPECT_EQ(v.key_epoch, 1u);
  EXPECT_FALSE(listed(v, c));

  // Only the copy in `v` changes, so it has to be saved or the next revoke would load a vault
  // without a passphrase.
  ASSERT_TRUE(vault_set_recovery_passphrase_core(v, k1, as_bytes("a long recovery passphrase")).ok());
  ASSERT_TRUE(store.save_v3(v).ok());

  auto rotated = vault_revoke_device(store, a.secret, b.pub_text, false, clock);
  ASSERT_TRUE(rotated.ok()) << rotated.error().to_string();
  const auto& r2 = std::get<RevokeRekeyed>(*rotated);
  // A version two record survives a rotation, unlike a legacy one: the new key can be sealed to
  // the stored recovery public key, with no passphrase at hand.
  EXPECT_FALSE(r2.recovery_cleared);
  v = backend.vault();
  EXPECT_EQ(v.key_epoch, 2u);

  // The history opens every old epoch under the newest key.
  auto set = vault_key_set_open(v, r2.key);
  // Two revokes took the vault from epoch 0 to 2. The current key opens the history, and the set
  // then answers k0 for epoch 0, k1 for epoch 1 and the current key itself for epoch 2.
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  ASSERT_NE(set->key_for_epoch(0), nullptr);
  ASSERT_NE(set->key_for_epoch(1), nullptr);
  EXPECT_TRUE(*set->key_for_epoch(0) == k0);
  EXPECT_TRUE(*set->key_for_epoch(1) == k1);
  EXPECT_TRUE(*set->key_for_epoch(2) == r2.key);

  // Every device lost: the passphrase set before the rotation still recovers the current key.
  auto recovered = vault_recover_with_passphrase(v, as_bytes("a long recovery passphrase"));
  ASSERT_TRUE(recovered.ok()) << recovered.error().to_string();
  EXPECT_TRUE(*recovered == r2.key);
}

}  // namespace
}  // namespace kst::vault
