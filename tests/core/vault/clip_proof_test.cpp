/*
 * A key is checked against the clips in a folder: it counts as proven once a clip written by
 * another device in the given epoch opens under it. The folder is an in-memory Clips object that
 * hands out list and read functions and counts the reads. The tests cover which clips qualify, how
 * many are tried and in what order, and what a failing list or read does.
 */
#include "core/vault/clip_proof.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::key_of;

// A clips folder in memory.
struct Clips {
  // Names sort as text here, so clip 41 is listed before clip 5. The newest-first order the tests
  // expect must therefore come from the number in the name, not from the listing.
  std::map<std::string, Bytes> files;
  std::vector<std::string> extra_names;  // markers and temporaries
  int reads = 0;

  // The key and the epoch are independent, so a clip can claim an epoch yet be sealed under a key
  // that does not belong to it.
  void add(std::uint64_t number, const std::string& device, const VaultKey& key, std::uint64_t epoch = 0) {
    const std::string name = format::clip_file_name_build({number, device, "00ab"});
    format::ClipSealParams p;
    p.device_id = device;
    p.created_at = number;
    p.seq = number;
    p.content_type = "text/plain";
    p.key_epoch = epoch;
    files[name] = *format::clip_file_seal_new(crypto::key_view(key), p, as_bytes("hello"), ManualClock(number));
  }
  ListClipNames list() {
    // The function captures this: the Clips object must outlive it, and clips added later show up
    // in the next call.
    return [this]() -> Result<std::vector<std::string>> {
      std::vector<std::string> names = extra_names;
      for (const auto& [name, bytes] : files) names.push_back(name);
      return names;
    };
  }
  ReadClip read() {
    return [this](const std::string& name) -> Result<Bytes> {
      // Counted before the lookup, so a failed read counts too.
      ++reads;
      auto it = files.find(name);
      if (it == files.end()) return core_error(CoreError::not_found(name));
      return it->second;
    };
  }
};

constexpr const char* kMe = "0000aaaa";
constexpr const char* kOther = "0000bbbb";

TEST(ClipProof, OnlyAnotherDevicesClipOfTheEpochCounts) {
  const VaultKey key = key_of(1);
  Clips clips;
  clips.extra_names = {"12-0000bbbb-00ab.del", ".tmp-file", "notes.txt"};
  EXPECT_FALSE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 0));

  // Each of these misses epoch 0 for one reason: own device, other epoch, other key. Clip 6 is the
  // one that proves the key for epoch 1.
  clips.add(5, kMe, key);
  clips.add(6, kOther, key, 1);
  clips.add(7, kOther, key_of(2));
  EXPECT_FALSE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 0));
  EXPECT_TRUE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 1));

  clips.add(3, kOther, key);
  EXPECT_TRUE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 0));
  // Its own clips prove nothing for the device that wrote them.
  Clips own;
  own.add(3, kOther, key);
  EXPECT_FALSE(vault_key_check_against_clips(own.list(), own.read(), key, kOther, 0));
}

TEST(ClipProof, TriesOnlyTheNewest32AndStopsAtTheFirstThatOpens) {
  const VaultKey key = key_of(1);
  Clips clips;
  for (std::uint64_t n = 1; n <= 8; ++n) clips.add(n, kOther, key);  // oldest: never reached
  // Clips 9 to 40 are exactly 32 that do not open, so the limit is used up before clip 8, which
  // would open.
  for (std::uint64_t n = 9; n <= 40; ++n) clips.add(n, kOther, key_of(2));
  EXPECT_FALSE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 0));
  EXPECT_EQ(clips.reads, 32);

  clips.reads = 0;
  clips.add(41, kOther, key);
  EXPECT_TRUE(vault_key_check_against_clips(clips.list(), clips.read(), key, kMe, 0));
  EXPECT_EQ(clips.reads, 1);
}

TEST(ClipProof, ListAndReadFailures) {
  const VaultKey key = key_of(1);
  Clips clips;
  clips.add(2, kOther, key);
  clips.add(9, kOther, key);
  const ListClipNames failing = []() -> Result<std::vector<std::string>> {
    return core_error(CoreError::from_errno(EIO));
  };
  // A folder that cannot be listed gives no proof, reported as false.
  EXPECT_FALSE(vault_key_check_against_clips(failing, clips.read(), key, kMe, 0));
  // An unreadable newest clip is skipped; an older one still proves the key.
  const ReadClip flaky = [&](const std::string& name) -> Result<Bytes> {
    if (name.rfind("9-", 0) == 0) return core_error(CoreError::from_errno(EIO));
    return clips.files.at(name);
  };
  EXPECT_TRUE(vault_key_check_against_clips(clips.list(), flaky, key, kMe, 0));
}

}  // namespace
}  // namespace kst::vault
