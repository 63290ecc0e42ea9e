/*
 * Exercises the move of a sync folder's clips to the new vault key after a rekey, first as a
 * single pass and then as the repeated passes of sync_folder_reseal_after_rekey. The fixture
 * creates a vault, rekeys it once and fills an in-memory backend with clips sealed under chosen
 * keys. The rule behind the failure tests is that clips not reached must be reported, so a broken
 * run can't look finished.
 */
#include "desktop/vault/clip_reseal.hpp"

#include <gtest/gtest.h>

#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "tests/support/test_sync_backend.hpp"

namespace kst::desktop::vault {
namespace {

// Serves as the device secret and also as a key the vault has never known.
crypto::Key32 reseal_random_key() {
  crypto::Key32 k;
  EXPECT_TRUE(crypto::random_fill(k.span()).ok());
  return k;
}

struct ResealFixture {
  // The members have their initializers run before this body, so clock and secret are ready
  // although they are declared further down.
  ResealFixture() {
    auto created = kst::vault::vault_create_v3(kst::vault::device_public_key(secret), "desk", clock).value();
    old_key = created.key;
    vault = created.vault;
    rekeyed = kst::vault::vault_rekey(vault, old_key, 5).value().key;
  }
  // Seals a one-byte clip and files it under the name built from the same time and device id as
  // its header. The name is returned so a test can add a deletion marker beside it.
  std::string put(const crypto::Key32& key, std::uint64_t at, std::uint32_t epoch = 0) {
    format::ClipSealParams p;
    p.device_id = "0a1b2c3d";
    p.created_at = at;
    p.seq = at;
    p.content_type = "text/plain";
    p.key_epoch = epoch;
    auto bytes = format::clip_file_seal_new(crypto::key_view(key), p, as_bytes("x"), clock).value();
    const auto name = format::clip_file_name_build(format::clip_capture_new(at, p.device_id).value());
    backend.clips[name] = bytes;
    return name;
  }
  ManualClock clock{1'700'000'000'000};
  kst::vault::DeviceSecret secret = reseal_random_key();
  kst::vault::VaultFileV3 vault;
  kst::vault::VaultKey old_key, rekeyed;
  test::TestSyncBackend backend;  // a listing can be made to fail from a given call on
};

TEST(ClipReseal, PassCountsEachKindOfFile) {
  ResealFixture f;
  const auto keys = kst::vault::vault_key_set_open(f.vault, f.rekeyed).value();
  f.put(f.old_key, 100);                    // resealed
  // One rekey brings the vault to epoch 1, the epoch passed to the pass below.
  f.put(f.rekeyed, 101, 1);                 // already current
  f.put(reseal_random_key(), 102);          // undecryptable
  const auto gone = f.put(f.old_key, 103);  // deleted: not counted
  // Without this marker the clip would be resealed like the one at 100, and that count would be 2.
  f.backend.clips[gone + ".del"] = Bytes{};
  f.backend.clips["200-0a1b2c3d-abcd.kst"] = f.backend.clips.begin()->second;  // header of another name
  f.backend.clips["notes.txt"] = Bytes{1};
  auto c = sync_folder_reseal_pass(f.backend, keys, 1, 10);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(c.value(), (ResealCounts{1, 1, 1, 1, 0, 0, false, 0}));

  // The wrong epoch is refused; epoch 0 lists nothing.
  EXPECT_FALSE(sync_folder_reseal_pass(f.backend, keys, 2, 10).ok());
  auto zero_keys = keys;
  zero_keys.current_epoch = 0;
  // Every listing would now fail, so a successful result proves that none was made.
  f.backend.fail_listing_from = 0;
  EXPECT_EQ(sync_folder_reseal_pass(f.backend, zero_keys, 0, 10).value(), ResealCounts{});
}

// A listing that fails after the first pass leaves the unreached clips counted, never zero.
TEST(ClipReseal, FailedListingReportsTheUnreachedClips) {
  ResealFixture f;
  // Five more than one pass handles, so a second pass, with its own listing, is needed.
  const std::uint32_t n = kResealPassLimit + 5;
  for (std::uint32_t i = 0; i < n; ++i) f.put(f.old_key, 1000 + i);
  f.backend.fail_listing_from = 2;
  EXPECT_EQ(sync_folder_reseal_after_rekey(f.backend, f.vault, f.rekeyed), (ResealTotals{kResealPassLimit, 5}));

  // Without the failure the second pass finishes the rest.
  f.backend.fail_listing_from = 1'000'000;
  // The clips done in the first run are already current and aren't counted again, so a rerun picks
  // up the remaining 5.
  EXPECT_EQ(sync_folder_reseal_after_rekey(f.backend, f.vault, f.rekeyed), (ResealTotals{5, 0}));
}

TEST(ClipReseal, KeysThatDoNotOpenCountEveryClip) {
  ResealFixture f;
  f.put(f.old_key, 1);
  f.put(f.old_key, 2);
  // A key that doesn't open the vault can reseal nothing, so both clips are reported as left.
  EXPECT_EQ(sync_folder_reseal_after_rekey(f.backend, f.vault, reseal_random_key()), (ResealTotals{0, 2}));
  f.backend.fail_listing_from = 0;  // not even a listing: still not zero
  // Two clips are there, but without a listing their number is unknown. The 1 means that something
  // is left; it is not a count.
  EXPECT_EQ(sync_folder_reseal_after_rekey(f.backend, f.vault, f.rekeyed), (ResealTotals{0, 1}));
}

}  // namespace
}  // namespace kst::desktop::vault
