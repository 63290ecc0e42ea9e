/*
 * Tests how a device that still holds a vault key gets back on the roster, and when it must be
 * refused. vault_heal_check only reports the state, vault_heal_step edits a vault in memory, and
 * vault_heal_apply runs the step against a store and makes sure that the write lasted. The held
 * key counts as current if it opens the key history or, at epoch 0 with no history, if the clips
 * callback says so. The fixture counts the calls to that callback.
 */
#include "core/vault/self_heal.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::make_device;
using test::MemoryVaultBackend;
using test::TestDevice;

class SelfHeal : public ::testing::Test {
 protected:
  TestDevice me = make_device();
  TestDevice other = make_device();
  VaultKey key;
  VaultFileV3 vault;  // other and me, no history
  int proof_calls = 0;
  bool proof_answer = false;
  // Captures `this` and reads proof_answer at each call, so a test can change the answer between
  // steps. It also expects epoch 0, so asking for clips at a later epoch fails the test.
  ProofByClips proof = [this](std::uint32_t epoch) {
    ++proof_calls;
    EXPECT_EQ(epoch, 0u);
    return proof_answer;
  };

  void SetUp() override {
    auto made = vault_create_v3(other.pub, "other", ManualClock(1'700'000'000'000));
    ASSERT_TRUE(made.ok());
    vault = made->vault;
    key = made->key;
    ASSERT_TRUE(vault_upsert_trusted_device(vault, key, me.pub, "me").ok());
  }
  VaultFileV3 without_me() const {
    VaultFileV3 v = vault;
    // SetUp adds `me` last, so the last entry is the one to drop.
    v.trusted_devices.pop_back();
    return v;
  }
  static VaultKey wrong_key() {
    VaultKey k;
    k.bytes[0] = 0xee;
    return k;
  }
};

TEST_F(SelfHeal, ListedDevice) {
  // With a history: already present, the key is not even tested.
  VaultFileV3 with_history = vault;
  ASSERT_TRUE(vault_key_history_ensure(with_history, key).ok());
  VaultFileV3 copy = with_history;
  // A wrong key is passed on purpose: the step still succeeds and leaves the vault as it was.
  auto step = vault_heal_step(copy, wrong_key(), me.secret, "me", proof);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, HealStepOutcome::kAlreadyPresent);
  EXPECT_EQ(copy, with_history);
  // The check is stricter than the step here: it does try the key against the history and reports
  // a wrong one as stale.
  EXPECT_EQ(vault_heal_check(with_history, wrong_key(), me.secret).result, HealCheckResult::kStaleKey);
  EXPECT_EQ(vault_heal_check(with_history, key, me.secret).result, HealCheckResult::kKeyCurrent);

  // Without one: the key must match, then an empty history is stamped.
  EXPECT_EQ(vault_heal_check(vault, key, me.secret).result, HealCheckResult::kHistoryMissing);
  copy = vault;
  // The step is about to write a history under this key, and one made with a wrong key could not
  // be opened with the real one. Hence the key is tested first.
  EXPECT_CORE_ERROR(vault_heal_step(copy, wrong_key(), me.secret, "me", proof), kAuthFailed);
  // A new copy, so that the good case does not build on what the refused step was given.
  copy = vault;
  step = vault_heal_step(copy, key, me.secret, "me", proof);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, HealStepOutcome::kProofStamped);
  EXPECT_TRUE(vault_key_history_opens(copy, key));
  EXPECT_TRUE(vault_key_history_open(copy, key)->empty());
  // None of the steps for a listed device asked for clips.
  EXPECT_EQ(proof_calls, 0);
}

TEST_F(SelfHeal, MissingDeviceNeedsAProof) {
  // Provable through a history that opens under the held key.
  VaultFileV3 v = without_me();
  ASSERT_TRUE(vault_key_history_ensure(v, key).ok());
  EXPECT_EQ(vault_heal_check(v, key, me.secret).result, HealCheckResult::kKeyCurrent);
  // The different name shows that the entry found afterwards is the new one.
  auto step = vault_heal_step(v, key, me.secret, "me again", proof);
  ASSERT_TRUE(step.ok()) << step.error().to_string();
  EXPECT_EQ(*step, HealStepOutcome::kHealed);
  EXPECT_EQ(vault_find_device(v, me.pub_text)->name, "me again");

  v = without_me();
  ASSERT_TRUE(vault_key_history_ensure(v, key).ok());
  EXPECT_EQ(vault_heal_check(v, wrong_key(), me.secret).result, HealCheckResult::kStaleKey);
  // A key that does not open the history is refused outright; the clips are not asked to overrule
  // it, as the count of 0 below confirms.
  EXPECT_CORE_ERROR(vault_heal_step(v, wrong_key(), me.secret, "me", proof), kStaleVaultKey);

  // No history at a later epoch: refused without asking for clips.
  v = without_me();
  v.key_epoch = 3;
  EXPECT_CORE_ERROR(vault_heal_step(v, key, me.secret, "me", proof), kStaleVaultKey);
  EXPECT_EQ(proof_calls, 0);
  EXPECT_EQ(vault_heal_check(v, key, me.secret).result, HealCheckResult::kNoProof);

  // Epoch 0 without history: the clips decide.
  v = without_me();
  // proof_answer is still false, so the one question asked ends in a refusal and no history is
  // added.
  EXPECT_CORE_ERROR(vault_heal_step(v, key, me.secret, "me", proof), kStaleVaultKey);
  EXPECT_EQ(proof_calls, 1);
  EXPECT_FALSE(v.key_history);
  proof_answer = true;
  step = vault_heal_step(v, key, me.secret, "me", proof);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, HealStepOutcome::kHealed);
  EXPECT_EQ(proof_calls, 2);
  // Healing by clips stamps a history as well, so from now on the key can be proved without them.
  ASSERT_TRUE(v.key_history);
  EXPECT_TRUE(vault_key_history_opens(v, key));

  // The device is listed and the key is right, so the version alone is the reason for the refusal.
  VaultFileV3 old = vault;
  old.v = 2;
  EXPECT_CORE_ERROR(vault_heal_step(old, key, me.secret, "me", proof), kIncompatibleVaultVersion);
  const HealCheck check = vault_heal_check(old, key, me.secret);
  EXPECT_EQ(check.result, HealCheckResult::kNotV3);
  EXPECT_EQ(check.v, 2u);
}

TEST_F(SelfHeal, ApplyWritesAndVerifies) {
  MemoryVaultBackend backend;
  BackendVaultStore store(backend);
  VaultFileV3 missing = without_me();
  ASSERT_TRUE(vault_key_history_ensure(missing, key).ok());
  backend.put(missing);

  auto healed = vault_heal_apply(store, key, me.secret, "me", proof);
  ASSERT_TRUE(healed.ok()) << healed.error().to_string();
  EXPECT_EQ(healed->outcome, HealStepOutcome::kHealed);
  // Looks at the backend's own file rather than at the returned result, to prove that the entry
  // was really written.
  EXPECT_TRUE(vault_key_matches(backend.vault(), key, me.secret, me.pub).ok());

  // Listed now: nothing more to write.
  const int writes = backend.replace_writes;
  auto again = vault_heal_apply(store, key, me.secret, "me", proof);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->outcome, HealStepOutcome::kAlreadyPresent);
  EXPECT_EQ(backend.replace_writes, writes);

  // Overwritten three times: lost after three saves.
  backend.put(missing);
  backend.replace_writes = 0;
  backend.after_replace = [&](MemoryVaultBackend& m) { m.put(missing); };
  EXPECT_CORE_ERROR(vault_heal_apply(store, key, me.secret, "me", proof), kVaultWriteLost);
  EXPECT_EQ(backend.replace_writes, 3);
}

TEST_F(SelfHeal, ApplyStampsAListedDevice) {
  MemoryVaultBackend backend;
  BackendVaultStore store(backend);
  // This vault lists `me` but has no history, so the history is all that has to be written.
  backend.put(vault);
  auto stamped = vault_heal_apply(store, key, me.secret, "me", proof);
  ASSERT_TRUE(stamped.ok()) << stamped.error().to_string();
  EXPECT_EQ(stamped->outcome, HealStepOutcome::kProofStamped);
  EXPECT_TRUE(vault_key_history_opens(backend.vault(), key));
}

}  // namespace
}  // namespace kst::vault
