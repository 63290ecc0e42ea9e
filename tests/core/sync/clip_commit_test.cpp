#include "core/sync/clip_commit.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/crypto/sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/sync/clip_validate.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

const std::string kOwnId = "0a1b2c3d";

class ClipCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(keys_.current.bytes), std::end(keys_.current.bytes), std::uint8_t{3});
    keys_.current_epoch = 2;
    auto folder = vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
    engine_ = sync_engine_new(std::make_shared<storage::FolderBackend>(folder_), keys_, kOwnId,
                              EngineLimits{1000, 100, false, false});
  }
  void attach_store() {
    auto s = store::clip_store_open_at(dir_ / "store", crypto::key_view(keys_.current), clock_);
    ASSERT_TRUE(s.ok());
    engine_.clip_store.emplace(std::move(s).value());
  }
  Result<CommitOutcome> commit(std::string_view text, std::uint64_t now, CaptureFlags f = {},
                               std::string_view mime = "text/plain") {
    return sync_commit_captured_clip(engine_, mime, as_bytes(text), now, f, clock_);
  }
  static const CommittedClip& committed(const Result<CommitOutcome>& r) { return std::get<CommittedClip>(r.value()); }
  static ClipSkipReason skipped(const Result<CommitOutcome>& r) { return std::get<ClipSkipReason>(r.value()); }
  bool on_location(const std::string& name) { return std::filesystem::exists(folder_.clips / name); }

  test::TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  crypto::VaultKeyring keys_;
  vault::SyncFolder folder_;
  SyncEngine engine_;
};

TEST_F(ClipCommitTest, SkipRules) {
  const std::string at_cap(1000, 'x'), over_cap(1001, 'x');
  ASSERT_TRUE(commit("first", 1'000'000).ok());
  struct Case {
    const char* what;
    std::function<void(SyncEngine&)> setup;
    std::string payload;
    std::string mime;
    std::uint64_t now;
    std::optional<ClipSkipReason> skip;
  };
  const Case cases[] = {
      {"same text within 300 s", {}, "first", "text/plain", 1'300'000, ClipSkipReason{ClipSkipKind::kDuplicate}},
      {"same text after 300 s", {}, "first", "text/plain", 1'300'001, std::nullopt},
      {"paused", [](SyncEngine& e) { e.limits.paused = true; }, "p", "text/plain", 2'000'000,
       ClipSkipReason{ClipSkipKind::kPaused}},
      {"text only, an image", [](SyncEngine& e) { e.limits.text_only = true; }, "i", "image/png", 2'000'000,
       ClipSkipReason{ClipSkipKind::kTextOnlyMode}},
      {"text only, text", [](SyncEngine& e) { e.limits.text_only = true; }, "t", "text/plain", 2'000'000, std::nullopt},
      {"one byte over", {}, over_cap, "text/plain", 2'000'000, ClipSkipReason{ClipSkipKind::kTooLarge, 1001, 1000}},
      {"exactly the cap", {}, at_cap, "text/plain", 2'000'000, std::nullopt},
      {"just applied",
       [](SyncEngine& e) {
         e.last_applied = ContentMark{crypto::core_sha256(as_bytes(std::string_view("got"))), 3'000'000};
       },
       "got", "text/plain", 3'300'000, ClipSkipReason{ClipSkipKind::kJustApplied}},
  };
  for (const auto& c : cases) {
    engine_.limits = EngineLimits{1000, 100, false, false};
    if (c.setup) c.setup(engine_);
    auto r = commit(c.payload, c.now, {}, c.mime);
    ASSERT_TRUE(r.ok()) << c.what;
    if (c.skip)
      EXPECT_EQ(skipped(r), *c.skip) << c.what;
    else
      EXPECT_TRUE(std::holds_alternative<CommittedClip>(r.value())) << c.what;
  }
}

TEST_F(ClipCommitTest, SequencesWithoutAndWithAStore) {
  engine_.highest_own_seq_seen = 41;
  auto a = commit("a", 10);
  auto b = commit("b", 11);
  auto local = commit("c", 12, CaptureFlags{false, true, true});
  EXPECT_EQ(committed(a).seq, 42u);
  EXPECT_EQ(committed(b).seq, 43u);
  EXPECT_EQ(committed(local).seq, 0u);
  EXPECT_TRUE(on_location(committed(a).name));
  EXPECT_FALSE(on_location(committed(local).name));  // local-only never leaves
  EXPECT_TRUE(engine_.known_names.contains(committed(local).name));

  attach_store();
  engine_.highest_own_seq_seen = 100;
  auto s1 = commit("d", 20);
  auto s2 = commit("e", 21, CaptureFlags{true, false, false});
  EXPECT_EQ(committed(s1).seq, 101u);
  EXPECT_EQ(committed(s2).seq, 102u);
  EXPECT_FALSE(on_location(committed(s1).name));  // the backend writer publishes stored clips
  EXPECT_TRUE(on_location(committed(s2).name));   // a direct write goes at once
  EXPECT_TRUE(store::clip_store_find(*engine_.clip_store, committed(s1).name));
  EXPECT_TRUE(engine_.header_index.contains(committed(s1).name));
}

// A captured clip leaves before its store entry is flushed. A power cut before that flush takes
// the entry from this store only: the peer that got the clip hands it back at the next catch-up,
// which claims its number, and the next capture takes the number after it, never its number again.
TEST_F(ClipCommitTest, AClipPublishedBeforeItsFlushComesBackAfterAPowerCutWithItsNumber) {
  attach_store();
  ASSERT_TRUE(commit("one", 10).ok());
  ASSERT_TRUE(commit("two", 11).ok());  // the store's file and its journal exist
  std::filesystem::copy(dir_ / "store", dir_ / "on-disk", std::filesystem::copy_options::recursive);
  auto pushed = commit("pushed", 12, CaptureFlags{false, false, false, true});
  ASSERT_TRUE(pushed.ok());
  EXPECT_TRUE(store::clip_store_flush_ticket(*engine_.clip_store).owed);
  const CommittedClip sent = committed(pushed);

  // What the disk held when the power went: the store before the unflushed append.
  SyncEngine after = sync_engine_new(std::make_shared<storage::FolderBackend>(folder_), keys_, kOwnId,
                                     EngineLimits{1000, 100, false, false});
  auto s = store::clip_store_open_at(dir_ / "on-disk", crypto::key_view(keys_.current), clock_);
  ASSERT_TRUE(s.ok());
  after.clip_store.emplace(std::move(s).value());
  ASSERT_FALSE(store::clip_store_find(*after.clip_store, sent.name));
  ASSERT_EQ(store::clip_store_next_seq(*after.clip_store).value(), sent.seq);  // the number it would give again
  auto back = pushed_clip_validate(after, sent.name, sent.sealed, false);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_FALSE(back->clip);  // its own clip: noted, not offered
  EXPECT_TRUE(store::version_vector_contains(after.clip_store->version_vector(), kOwnId, sent.seq));
  auto next = sync_commit_captured_clip(after, "text/plain", as_bytes(std::string_view("next")), 20, {}, clock_);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(committed(next).seq, sent.seq + 1);
}

// Many captures in one millisecond: every clip keeps its own name and reaches the location.
TEST_F(ClipCommitTest, SameMillisecondNeverCollides) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    auto r = commit("clip " + std::to_string(i), 5'000);
    ASSERT_TRUE(r.ok());
    names.insert(committed(r).name);
  }
  EXPECT_EQ(names.size(), 300u);
  for (const auto& n : names) EXPECT_TRUE(on_location(n)) << n;
}

TEST_F(ClipCommitTest, DeleteMarkerTwiceAndRebuild) {
  const std::string never = "99-" + kOwnId + "-0000.kst";
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_TRUE(sync_delete_marker_write(*engine_.backend, engine_.keys, never).ok());
    ASSERT_TRUE(sync_delete_marker_apply(engine_, never).ok());
  }
  EXPECT_TRUE(on_location(never + ".del"));
  EXPECT_TRUE(engine_.deleted_names.contains(never));

  auto own = commit("own", 1000);
  // Another device's clip, a name whose number is not the header's, a clip under an unknown epoch.
  SyncEngine other = sync_engine_new(engine_.backend, keys_, "77777777", engine_.limits);
  auto foreign = sync_commit_captured_clip(other, "text/plain", as_bytes(std::string_view("f")), 1001, {}, clock_);
  ASSERT_TRUE(foreign.ok());
  const Bytes& own_bytes = committed(own).sealed;
  ASSERT_TRUE(engine_.backend->put_clip("2000-" + kOwnId + "-aaaa.kst", own_bytes).ok());
  crypto::VaultKeyring later = keys_;
  later.current_epoch = 9;
  SyncEngine rotated = sync_engine_new(engine_.backend, later, kOwnId, engine_.limits);
  auto unknown_epoch =
      sync_commit_captured_clip(rotated, "text/plain", as_bytes(std::string_view("z")), 3000, {}, clock_);
  ASSERT_TRUE(unknown_epoch.ok());

  SyncEngine fresh = sync_engine_new(engine_.backend, keys_, kOwnId, engine_.limits);
  auto rebuilt = sync_folder_rebuild(fresh);
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt.value().size(), 1u);
  EXPECT_EQ(rebuilt.value()[0].name, committed(own).name);
  EXPECT_EQ(fresh.own_seq, committed(own).seq);
}

TEST_F(ClipCommitTest, RebuildIgnoresAnImplausibleSequence) {
  SyncEngine far = sync_engine_new(engine_.backend, keys_, kOwnId, engine_.limits);
  far.highest_own_seq_seen = 2'000'000;  // the next commit is sealed with 2,000,001
  ASSERT_TRUE(sync_commit_captured_clip(far, "text/plain", as_bytes(std::string_view("x")), 10, {}, clock_).ok());
  SyncEngine fresh = sync_engine_new(engine_.backend, keys_, kOwnId, engine_.limits);
  ASSERT_TRUE(sync_folder_rebuild(fresh).ok());
  EXPECT_EQ(fresh.highest_own_seq_seen, 0u);
}

TEST_F(ClipCommitTest, DeviceCounts) {
  attach_store();
  const std::string dev = "55555555";
  for (std::uint64_t s = 1; s <= 7; ++s) ASSERT_TRUE(store::clip_store_note_seq(*engine_.clip_store, dev, s).ok());
  engine_.remote_vv[dev].contiguous = 10;
  engine_.remote_vv["66666666"].contiguous = 2;
  EXPECT_EQ(sync_device_counts(engine_), (std::vector<DeviceCount>{{dev, 10, 7, 3}, {"66666666", 2, 0, 2}}));
  engine_.clip_store.reset();
  EXPECT_EQ(sync_device_counts(engine_)[0], (DeviceCount{dev, 10, 0, 10}));
}

// At a start the history takes the clips the store took after the last one it has: those before it
// that it lacks are its limits' doing. Tombstones are passed over, and text-only passes over the
// kinds it kept from the history.
TEST_F(ClipCommitTest, TheStoresNewestClipsTheHistoryLacksAreFound) {
  attach_store();
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    auto r = commit("clip " + std::to_string(i), 1'000'000 * static_cast<std::uint64_t>(i + 1), {},
                    i == 5 ? "image/png" : "text/plain");
    ASSERT_TRUE(r.ok()) << i;
    names.push_back(committed(r).name);
  }
  ASSERT_TRUE(sync_forget_clips(engine_, {names[6]}, false).ok());
  const std::set<std::string> history{names[0], names[2]};
  const auto in_history = [&](std::string_view n) { return history.contains(std::string(n)); };
  const auto found_names = [&] {
    std::vector<std::string> out;
    for (const auto& c : sync_store_clips_history_lacks(engine_, in_history)) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(found_names(), (std::vector<std::string>{names[3], names[4], names[5]}));
  const auto found = sync_store_clips_history_lacks(engine_, in_history);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(to_string(found[0].clip.payload), "clip 3");
  engine_.limits.text_only = true;
  EXPECT_EQ(found_names(), (std::vector<std::string>{names[3], names[4]}));
  engine_.clip_store.reset();
  EXPECT_TRUE(found_names().empty());
}

// A clip a peer pushes is taken where this device lost it: from the store though the name was
// seen (a damaged journal), for the history though the store holds it (a kill between the two);
// one held by both only has its sequence claimed by the vector.
TEST_F(ClipCommitTest, APushedClipIsTakenWhereItWentMissing) {
  attach_store();
  const std::string peer = "0f0f0f0f";
  auto parts = format::clip_capture_new(5'000'000, peer);
  ASSERT_TRUE(parts.ok());
  const std::string name = format::clip_file_name_build(*parts);
  auto sealed = format::clip_file_seal_new(crypto::key_view(keys_.current),
                                           format::ClipSealParams{peer, 5'000'000, 7, "text/plain", false, 2},
                                           as_bytes(std::string_view("from the peer")), clock_);
  ASSERT_TRUE(sealed.ok());
  engine_.known_names.insert(name);  // the poll saw its file, the store never had it

  auto taken = pushed_clip_validate(engine_, name, *sealed, true);
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  EXPECT_TRUE(taken->clip && taken->settle);
  ASSERT_NE(store::clip_store_find(*engine_.clip_store, name), nullptr);
  EXPECT_TRUE(store::version_vector_contains(engine_.clip_store->version_vector(), peer, 7));

  // Held by both: nothing to do.
  auto held = pushed_clip_validate(engine_, name, *sealed, true);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held->clip || held->settle);
  // The history lacks it: taken for the history again.
  auto again = pushed_clip_validate(engine_, name, *sealed, false);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->clip);
  EXPECT_EQ(to_string(again->clip->payload), "from the peer");

  // The store holds it but its vector does not claim it (a journal damaged after it): a push
  // claims it.
  auto env = store::clip_store_decrypt(crypto::key_view(keys_.current), engine_.clip_store->path(),
                                       as_bytes(test::read_file(engine_.clip_store->path())));
  ASSERT_TRUE(env.ok());
  env->version_vector.erase(peer);
  ASSERT_TRUE(
      store::clip_store_save(*engine_.clip_store, env->records, env->this_device_seq, env->version_vector).ok());
  engine_.clip_store.reset();
  attach_store();
  ASSERT_FALSE(store::version_vector_contains(engine_.clip_store->version_vector(), peer, 7));
  ASSERT_TRUE(pushed_clip_validate(engine_, name, *sealed, true).ok());
  EXPECT_TRUE(store::version_vector_contains(engine_.clip_store->version_vector(), peer, 7));

  // Trimmed by the live limit (gone from the store, still claimed): not stored again.
  ASSERT_TRUE(store::clip_store_save(*engine_.clip_store, {}, 0, engine_.clip_store->version_vector()).ok());
  engine_.clip_store.reset();
  attach_store();
  auto trimmed = pushed_clip_validate(engine_, name, *sealed, false);
  ASSERT_TRUE(trimmed.ok());
  EXPECT_FALSE(trimmed->clip || trimmed->settle);
  EXPECT_EQ(store::clip_store_find(*engine_.clip_store, name), nullptr);
}

}  // namespace
}  // namespace kst::sync
