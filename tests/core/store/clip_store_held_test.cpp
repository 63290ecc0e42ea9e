// Large clips kept on disk only: the store's records hold none of their bytes once their change is
// written, every read opens them from the journal entry or the file segment that holds them, and
// no fold, kill or replacement of the files loses one.
#include "core/store/clip_store_held.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/format/atomic_write.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store.hpp"
#include "tests/core/store/clip_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// A record holding a real sealed clip of about `size` bytes of noise.
ClipRecord big_clip(std::string device, std::uint64_t seq, std::uint64_t ts, std::size_t size = kClipStoreHeldFrom) {
  std::mt19937 rng(static_cast<std::uint32_t>(seq * 7919 + ts));
  Bytes payload(size);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  // A fixed clip id and nonce: the same arguments give the same bytes, in a writer that was killed too.
  const format::ClipSealParams p{device, ts, seq, "image/png", false, 0};
  crypto::Nonce24 nonce{};
  for (auto& b : nonce) b = static_cast<std::uint8_t>(rng());
  ClipRecord r = clip(device, seq, ts);
  r.mime = "image/png";
  r.kst_bytes =
      format::clip_file_seal(crypto::key_view(kVault), p, "0190a000-0000-7000-8000-000000000001", payload, nonce);
  return r;
}

class ClipStoreHeld : public ClipStoreTest {
 protected:
  fs::path store_file() const { return folder / "clip_store.enc"; }
  fs::path journal() const { return folder / "clip_store.enc.journal"; }
  // Every clip the store was told of and still keeps live, by id.
  std::map<std::string, Bytes> expected;

  void put(ClipStore& s, ClipRecord r) {
    expected[r.id] = r.kst_bytes;
    const Status st = clip_store_upsert(s, std::move(r));
    ASSERT_TRUE(st.ok()) << st.error().to_string();
  }
  // Every expected clip reads back byte-equal, and no large one is in the records.
  void expect_all(const ClipStore& s) {
    for (const auto& [id, bytes] : expected) {
      const ClipRecord* r = clip_store_find(s, id);
      ASSERT_NE(r, nullptr) << id;
      if (bytes.size() >= kClipStoreHeldFrom) {
        EXPECT_TRUE(r->kst_bytes.empty()) << id << " is still in memory";
      }
      auto read = clip_store_clip_bytes(s, id);
      ASSERT_TRUE(read.ok()) << id << ": " << read.error().to_string();
      ASSERT_TRUE(read->has_value()) << id;
      EXPECT_TRUE(**read == bytes) << id << " read back different bytes";
    }
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename()] = test::read_file(e.path());
    return out;
  }
  void restore(const std::map<std::string, std::string>& saved) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : saved) test::write_file(folder / name, bytes);
  }
};

// Clips go through the journal and through whole writes, are pinned, deleted and trimmed around,
// and the store is opened again between: every clip reads back byte-equal from the open store and
// from a reopened one, and none of the large ones is held in memory.
TEST_F(ClipStoreHeld, EveryClipReadsBackByteEqualAcrossFolds) {
  const std::string journalled = big_clip("peer0001", 2, 200).id;
  {
    ClipStore s = open();
    put(s, clip("peer0001", 1, 100));      // the first change writes the file
    put(s, big_clip("peer0001", 2, 200));  // a journal entry
    ASSERT_TRUE(fs::exists(journal()));
    expect_all(s);
    // A pin of a clip held in the journal is an entry without its bytes; the clip stays whole.
    ASSERT_TRUE(clip_store_set_pinned(s, journalled, true).ok());
    EXPECT_TRUE(clip_store_find(s, journalled)->pinned);
    expect_all(s);
  }
  {
    ClipStore s = open();  // both entries replayed, the journal's clip copied into the new file
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_TRUE(clip_store_find(s, journalled)->pinned);
    expect_all(s);
    put(s, big_clip("peer0001", 3, 300));
    put(s, clip("peer0001", 4, 400));
    put(s, big_clip("peer0002", 1, 500));
    expect_all(s);
    // A deletion is written whole at once: the held clips are copied from the file and the journal.
    ASSERT_TRUE(clip_store_tombstone(s, clip("peer0001", 1, 100).id).ok());
    expected.erase(clip("peer0001", 1, 100).id);
    EXPECT_FALSE(fs::exists(journal()));
    expect_all(s);
    auto gone = clip_store_clip_bytes(s, clip("peer0001", 1, 100).id);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    // The peer's catch-up still finds the held clips by their headers.
    EXPECT_EQ(clip_store_records_for_peer(s, {{"peer0001", 1, 10}}).size(), 3u);
    EXPECT_EQ(clip_store_device_seqs(s, "peer0002", 10).size(), 1u);
  }
  ClipStore s = open();
  expect_all(s);
  // The whole file, read as the vault's re-sealing reads it, has every clip back in its record.
  auto env = clip_store_decrypt(crypto::key_view(key), store_file(), to_bytes(test::read_file(store_file())));
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  for (const auto& r : env->records)
    if (expected.contains(r.id)) {
      EXPECT_TRUE(r.kst_bytes == expected[r.id]) << r.id;
    }
}

// A fold stopped at each point it can be stopped leaves files from which every clip opens whole:
// the one it replaces with its journal (nothing renamed yet, perhaps a half-written temporary
// beside them), the new one with the void journal still there, the new one alone.
TEST_F(ClipStoreHeld, AFoldStoppedAnywhereLosesNoClip) {
  std::map<std::string, std::string> before, after;
  {
    ClipStore s = open();
    put(s, big_clip("peer0001", 1, 100));  // in the file
    put(s, big_clip("peer0001", 2, 200));  // in the journal
    put(s, clip("peer0001", 3, 300));
    before = files();
    ASSERT_TRUE(before.contains("clip_store.enc.journal"));
    ASSERT_TRUE(clip_store_tombstone(s, clip("peer0001", 3, 300).id).ok());  // folds
    expected.erase(clip("peer0001", 3, 300).id);
    after = files();
  }
  auto with = [](std::map<std::string, std::string> f, const std::string& name, std::string bytes) {
    f[name] = std::move(bytes);
    return f;
  };
  const std::string& folded = after.at("clip_store.enc");
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool deletion_kept;
  };
  const Case cases[] = {
      {"not begun", before, false},
      {"the new file half-written beside the old",
       with(before, ".clip_store.enc.00000000-0000-4000-8000-000000000000.tmp", folded.substr(0, folded.size() / 2)),
       false},
      {"renamed, the journal not yet removed",
       with(after, "clip_store.enc.journal", before.at("clip_store.enc.journal")), true},
      {"done", after, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore(c.files);
    ClipStore s = open();
    expect_all(s);
    // A killed fold's temporary, a whole copy of the store, is gone at once, whatever its age.
    for (const auto& [name, bytes] : files()) EXPECT_FALSE(format::atomic_write_is_temporary_name(name)) << name;
    EXPECT_EQ(clip_store_find(s, clip("peer0001", 3, 300).id)->tombstoned, c.deletion_kept);
    // And the next fold, from whichever files these were, keeps them all.
    ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok());
    ClipStore again = open();
    expect_all(again);
  }
}

// Another writer folds the store under an open one (an opening elsewhere, or the vault's
// re-sealing, replaces clip_store.enc and removes the journal): the open store still reads every
// clip it holds, and its next change, finding the file not its own, writes them all whole.
TEST_F(ClipStoreHeld, AFileReplacedUnderTheStoreLosesNoClip) {
  ClipStore s = open();
  put(s, big_clip("peer0001", 1, 100));
  put(s, big_clip("peer0001", 2, 200));  // in the journal
  {
    ClipStore other = open();  // folds the journal into a new file
    EXPECT_FALSE(fs::exists(journal()));
  }
  const std::string replaced = test::read_file(store_file());
  fs::remove(store_file());  // the name gone altogether while the store reads
  expect_all(s);
  test::write_file(store_file(), replaced);
  put(s, big_clip("peer0002", 1, 300));
  expect_all(s);
  ClipStore reopened = open();
  expect_all(reopened);
}

// A held clip whose bytes on disk were damaged is lost, but does not stop the store: the next fold
// drops it and keeps every other clip, and the vector no longer claims it, so peers send it again.
TEST_F(ClipStoreHeld, ADamagedHeldClipIsDroppedAtTheNextFold) {
  const ClipRecord damaged = big_clip("peer0001", 1, 100);
  {
    ClipStore s = open();
    ASSERT_TRUE(clip_store_upsert(s, damaged).ok());  // the first change: a segment of the file
    put(s, big_clip("peer0001", 2, 200));
    put(s, clip("peer0001", 3, 300));
  }
  { ClipStore folded = open(); }  // the journal folded in: both clips segments of the file
  ASSERT_FALSE(fs::exists(journal()));
  std::string file = test::read_file(store_file());
  file[crypto::kAeadNonceSize + crypto::kAeadNonceSize + 100] ^= 0x01;  // inside the first segment
  test::write_file(store_file(), file);
  ClipStore s = open();
  EXPECT_FALSE(clip_store_clip_bytes(s, damaged.id).ok());
  ASSERT_TRUE(clip_store_tombstone(s, clip("peer0001", 3, 300).id).ok());  // a deletion: a fold
  expected.erase(clip("peer0001", 3, 300).id);
  EXPECT_EQ(clip_store_find(s, damaged.id), nullptr);
  EXPECT_FALSE(version_vector_contains(s.version_vector(), "peer0001", 1));
  EXPECT_TRUE(version_vector_contains(s.version_vector(), "peer0001", 2));
  expect_all(s);
  ClipStore again = open();
  expect_all(again);
  EXPECT_FALSE(version_vector_contains(again.version_vector(), "peer0001", 1));
  // Sent again by a peer, it is held again.
  put(again, damaged);
  expect_all(again);
  EXPECT_TRUE(version_vector_contains(again.version_vector(), "peer0001", 1));
}

// A file a program before this one wrote holds its large clips inline: it opens as it was and is
// written again at once, with those clips out of memory.
TEST_F(ClipStoreHeld, AnOlderFileWithLargeClipsInlineIsWrittenAgain) {
  ClipStoreEnvelope env;
  env.records = {big_clip("peer0001", 1, 100), clip("peer0001", 2, 200)};
  env.name_binding_swept = true;
  for (const auto& r : env.records) expected[r.id] = r.kst_bytes;
  write_plain(json::record_encode(env));
  ClipStore s = open();
  expect_all(s);
  ClipStore again = open();
  expect_all(again);
}

// The writer is killed at random moments while it stores large clips, each change an append or a
// fold; every clip it was told was stored opens whole after the restart.
TEST_F(ClipStoreHeld, AKilledWriterLosesNoLargeClip) {
  constexpr std::size_t kLive = 4;
  std::mt19937 rng(20261219);
  std::uint64_t next = 1;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const std::uint64_t from = next;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      auto s = clip_store_open(folder, crypto::key_view(key), kLive, clock);
      if (!s.ok()) ::_exit(3);
      for (std::uint64_t i = from;; ++i) {
        if (!clip_store_upsert(*s, big_clip("peer0001", i, 1000 + i)).ok()) ::_exit(4);
        if (::write(acks[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(5);
      }
    }
    ::close(acks[1]);
    std::uint64_t acked = 0, got = 0;
    ASSERT_EQ(::read(acks[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    acked = got;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
    ::kill(child, SIGKILL);
    while (::read(acks[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) acked = got;
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    auto s = clip_store_open(folder, crypto::key_view(key), kLive, clock);
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    std::uint64_t held = 0;
    for (const auto& r : s->records()) held = std::max(held, r.ts - 1000);
    EXPECT_GE(held, acked);
    // The live limit keeps the newest: each of them opens whole.
    expected.clear();
    for (std::uint64_t i = held >= kLive ? held - kLive + 1 : 1; i <= held; ++i) {
      const ClipRecord r = big_clip("peer0001", i, 1000 + i);
      expected[r.id] = r.kst_bytes;
    }
    expect_all(*s);
    next = held + 1;
  }
}

}  // namespace
}  // namespace kst::store
