#include "core/store/clip_store_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/error/core_error.hpp"
#include "core/store/clip_store.hpp"
#include "tests/core/store/clip_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// What an opening must give back.
struct Snapshot {
  std::vector<ClipRecord> records;
  std::uint64_t seq = 0;
  VersionVector vv;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
Snapshot snapshot(const ClipStore& s) { return {s.records(), s.this_device_seq(), s.version_vector()}; }

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

class ClipStoreJournal : public ClipStoreTest {
 protected:
  fs::path store_file() const { return folder / "clip_store.enc"; }
  fs::path journal() const { return folder / "clip_store.enc.journal"; }
  // Every kind of change that deletes no clip's contents, each checked on the store.
  std::vector<std::function<void(ClipStore&)>> changes() {
    return {
        [](ClipStore& s) { ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 2, 200), 2).ok()); },
        [](ClipStore& s) { ASSERT_TRUE(clip_store_upsert(s, clip("peer0001", 1, 150)).ok()); },
        [](ClipStore& s) { ASSERT_TRUE(clip_store_set_pinned(s, s.records()[0].id, true).ok()); },
        [](ClipStore& s) { ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok()); },
        [](ClipStore& s) {
          ASSERT_TRUE(clip_store_reconcile_names(s, {"b", "ghost", "a"}).ok());
        },
        [](ClipStore& s) { ASSERT_TRUE(clip_store_note_seq(s, "peer0002", 7).ok()); },
        [](ClipStore& s) { ASSERT_TRUE(*clip_store_raise_own_seq(s, "0a1b2c3d", 12)); },
        [](ClipStore& s) { ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 13, 300), 13).ok()); },
    };
  }
};

// After the first write, a change leaves clip_store.enc as it is and costs an append; an opening
// replays every kind of change, folds the journal into the file and removes it.
TEST_F(ClipStoreJournal, ChangesAreAppendedAndAnOpeningFoldsThemIn) {
  Snapshot expect;
  {
    ClipStore s = open();
    ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
    const std::string first = test::read_file(store_file());
    EXPECT_FALSE(fs::exists(journal()));
    std::uintmax_t grown = 0;
    for (const auto& change : changes()) {
      change(s);
      EXPECT_GT(size_or_zero(journal()), grown);
      grown = size_or_zero(journal());
    }
    EXPECT_EQ(test::read_file(store_file()), first);
    expect = snapshot(s);
  }
  ClipStore again = open();
  EXPECT_EQ(snapshot(again), expect);
  EXPECT_FALSE(fs::exists(journal()));
  auto env = clip_store_decrypt(crypto::key_view(key), store_file(), to_bytes(test::read_file(store_file())));
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->records, expect.records);
  EXPECT_EQ(env->this_device_seq, expect.seq);
}

// A change that reaches neither the journal nor the file leaves the store as it was, whether it
// would have been appended or written whole; the next change that can be written carries on.
TEST_F(ClipStoreJournal, AChangeThatCannotBeWrittenLeavesTheStoreAsItWas) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  ASSERT_TRUE(clip_store_upsert(s, clip("peer0001", 1, 150)).ok());
  const Snapshot before = snapshot(s);
  // A directory where the journal goes and another over the file: neither can be written.
  fs::remove(journal());
  fs::create_directories(journal() / "x");
  const fs::path kept = folder / "kept.enc";
  fs::rename(store_file(), kept);
  fs::create_directories(store_file() / "x");
  EXPECT_FALSE(clip_store_append(s, clip("0a1b2c3d", 2, 200), 2).ok());
  EXPECT_FALSE(clip_store_upsert(s, clip("peer0002", 1, 250)).ok());
  EXPECT_FALSE(clip_store_reconcile_names(s, {before.records[0].id}).ok());  // a deletion: written whole
  EXPECT_EQ(snapshot(s), before);
  fs::remove_all(journal());
  fs::remove_all(store_file());
  fs::rename(kept, store_file());
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 2, 200), 2).ok());
  EXPECT_EQ(s.records().size(), before.records.size() + 1);
  EXPECT_EQ(snapshot(open()), snapshot(s));
}

// Deleting a clip whose contents the store holds writes the file whole: once the deletion returns,
// the contents are in neither the file nor the journal.
TEST_F(ClipStoreJournal, ADeletionOfContentsIsWrittenWhole) {
  const std::vector<std::pair<const char*, std::function<Status(ClipStore&, const std::string&)>>> deletions = {
      {"tombstone", [](ClipStore& s, const std::string& id) { return clip_store_tombstone(s, id); }},
      {"reconcile",
       [](ClipStore& s, const std::string& id) {
         return clip_store_reconcile_names(s, {id, "x"});
       }},
  };
  for (const auto& [what, remove] : deletions) {
    SCOPED_TRACE(what);
    fs::remove_all(folder);
    ClipStore s = open();
    ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
    const ClipRecord gone = clip("peer0001", 1, 150);
    ASSERT_TRUE(clip_store_upsert(s, gone).ok());
    ASSERT_TRUE(fs::exists(journal()));
    ASSERT_TRUE(remove(s, gone.id).ok());
    EXPECT_FALSE(fs::exists(journal()));
    auto env = clip_store_decrypt(crypto::key_view(key), store_file(), to_bytes(test::read_file(store_file())));
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->records, s.records());
    for (const auto& r : env->records) EXPECT_NE(r.kst_bytes, gone.kst_bytes);
    // A tombstone for a name the store never held deletes nothing: it is an append.
    ASSERT_TRUE(clip_store_tombstone(s, "never-held").ok());
    EXPECT_TRUE(fs::exists(journal()));
  }
}

// The journal never grows past the fold size (or the file's own size when larger): the change that
// would pass it writes the file whole, and the journal starts again after it.
TEST_F(ClipStoreJournal, AJournalDueToPassItsSizeIsFoldedIntoTheFile) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  std::string file = test::read_file(store_file());
  int folds = 0;
  for (std::uint64_t i = 0; i < 12; ++i) {
    ClipRecord big = clip("peer0001", i + 1, 200 + i);
    big.kst_bytes.resize(256 * 1024, 0x5a);  // JSON spells each byte out: about 1 MiB an entry
    ASSERT_TRUE(clip_store_upsert(s, big).ok());
    const std::string now = test::read_file(store_file());
    if (now != file) {
      ++folds;
      file = now;
      EXPECT_FALSE(fs::exists(journal()));
    }
    EXPECT_LE(size_or_zero(journal()), std::max<std::uintmax_t>(kClipStoreJournalFoldFloor, file.size()));
  }
  EXPECT_GE(folds, 2);
  EXPECT_EQ(snapshot(open()), snapshot(s));
}

// A crash can stop the program in any byte of an append, or between the fold's rewrite of the
// file and the journal's removal. Each cut of the journal opens as the store after the changes
// whose entries are whole; a journal of the file before the fold is ignored.
TEST_F(ClipStoreJournal, EveryCutOfTheJournalOpensAsTheChangesBeforeIt) {
  std::vector<Snapshot> states;
  std::vector<std::uintmax_t> lengths;
  std::string file, whole;
  {
    ClipStore s = open();
    ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
    file = test::read_file(store_file());
    states.push_back(snapshot(s));
    lengths.push_back(0);
    for (const auto& change : changes()) {
      change(s);
      states.push_back(snapshot(s));
      lengths.push_back(size_or_zero(journal()));
    }
    whole = test::read_file(journal());
  }
  std::vector<std::size_t> cuts = {0, 1, kClipStoreJournalHeaderSize - 1, kClipStoreJournalHeaderSize};
  for (std::size_t k = 1; k < lengths.size(); ++k)
    for (std::size_t at : {lengths[k] - 1, lengths[k], lengths[k] + 1, (lengths[k - 1] + lengths[k]) / 2})
      if (at <= whole.size()) cuts.push_back(at);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::write_file(store_file(), file);
    test::write_file(journal(), whole.substr(0, cut));
    std::size_t whole_entries = 0;
    while (whole_entries + 1 < lengths.size() && lengths[whole_entries + 1] <= cut) ++whole_entries;
    ClipStore s = open();
    EXPECT_EQ(snapshot(s), states[whole_entries]);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(s.journal_damage());
    // A later change lands after what was kept, never after the torn end.
    ASSERT_TRUE(clip_store_note_seq(s, "peer0003", 1).ok());
    EXPECT_EQ(snapshot(open()), snapshot(s));
  }

  // A power cut can leave the last append's length on disk as zeros: that is a cut end too.
  {
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::write_file(store_file(), file);
    test::write_file(journal(), whole.substr(0, lengths[2]) + std::string(lengths[3] - lengths[2], '\0'));
    ClipStore s = open();
    EXPECT_EQ(snapshot(s), states[2]);
    EXPECT_FALSE(s.journal_damage());
  }

  // The fold rewrote the file, then the crash came before the journal was removed.
  fs::remove_all(folder);
  fs::create_directories(folder);
  test::write_file(store_file(), file);
  test::write_file(journal(), whole);
  { ClipStore folded = open(); }
  ASSERT_NE(test::read_file(store_file()), file);
  test::write_file(journal(), whole);
  EXPECT_EQ(snapshot(open()), states.back());
  EXPECT_FALSE(fs::exists(journal()));
}

// Damage no crash leaves (bytes put in or changed anywhere, a header that is not ours, garbage
// at the end) costs only the entries it touched: every entry that authenticates is kept, the
// lost clips are not claimed in the vector (peers send them again), and the journal is kept as it
// was beside the store.
TEST_F(ClipStoreJournal, ADamagedJournalKeepsEveryWholeEntryAndIsSetAside) {
  constexpr std::uint64_t kClips = 8;
  std::string file, whole;
  std::vector<std::size_t> ends;  // where entry k ends
  {
    ClipStore s = open();
    ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
    file = test::read_file(store_file());
    for (std::uint64_t seq = 1; seq <= kClips; ++seq) {
      ASSERT_TRUE(clip_store_upsert(s, clip("peer0001", seq, 1000 + seq)).ok());
      ends.push_back(size_or_zero(journal()));
    }
    whole = test::read_file(journal());
  }
  std::mt19937 random(93);
  const auto garbage = [&](std::size_t n) {
    std::string g(n, '\0');
    for (auto& c : g) c = static_cast<char>(random());
    return g;
  };
  const auto start_of = [&](std::size_t k) { return k == 0 ? kClipStoreJournalHeaderSize : ends[k - 1]; };
  struct Case {
    const char* what;
    std::function<std::string()> damage;
    std::set<std::uint64_t> lost;  // the peer's sequences whose entries are gone
    bool lost_unknown = false;
  };
  const std::vector<Case> cases = {
      {"garbage put in after the header",
       [&] {
         return whole.substr(0, kClipStoreJournalHeaderSize) + garbage(64 * 1024) +
                whole.substr(kClipStoreJournalHeaderSize);
       },
       {}},
      {"a byte changed inside one entry",
       [&] {
         std::string d = whole;
         d[(start_of(2) + ends[2]) / 2] ^= 0x01;
         return d;
       },
       {3}},
      {"one entry's length changed",
       [&] {
         std::string d = whole;
         d[start_of(4) + 2] ^= 0x40;
         return d;
       },
       {5}},
      {"three entries overwritten",
       [&] {
         std::string d = whole;
         const std::string g = garbage(ends[4] - start_of(2));
         d.replace(start_of(2), g.size(), g);
         return d;
       },
       {3, 4, 5}},
      {"the header overwritten",
       [&] { return garbage(kClipStoreJournalHeaderSize) + whole.substr(kClipStoreJournalHeaderSize); },
       {}},
      {"garbage at the end", [&] { return whole + garbage(300); }, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::write_file(store_file(), file);
    const std::string damaged = c.damage();
    test::write_file(journal(), damaged);
    ClipStore s = open();
    std::set<std::uint64_t> held;
    for (const auto& r : s.records())
      if (r.device == "peer0001") held.insert(r.ts - 1000);
    for (std::uint64_t seq = 1; seq <= kClips; ++seq) {
      EXPECT_EQ(held.count(seq), c.lost.count(seq) ? 0u : 1u) << seq;
      EXPECT_EQ(version_vector_contains(s.version_vector(), "peer0001", seq), held.count(seq) == 1) << seq;
    }
    EXPECT_EQ(s.this_device_seq(), 1u);
    ASSERT_TRUE(s.journal_damage());
    EXPECT_EQ(s.journal_damage()->kept, kClips - c.lost.size());
    EXPECT_EQ(s.journal_damage()->lost, c.lost.size());
    EXPECT_EQ(s.journal_damage()->lost_unknown, c.lost_unknown);
    EXPECT_EQ(test::read_file(s.journal_damage()->aside), damaged);
    EXPECT_EQ(s.journal_damage()->aside.parent_path(), folder);
    EXPECT_FALSE(fs::exists(journal()));
    // What was kept is in the file now, and the next opening finds nothing damaged.
    ClipStore again = open();
    EXPECT_EQ(snapshot(again), snapshot(s));
    EXPECT_FALSE(again.journal_damage());
  }
}

// The program is killed at random moments while it stores clips; every clip it was told was stored
// is there after the restart, and the store opens as one of the states it passed through.
// A change made without waiting for the disk is acknowledged as soon as it is written (a received
// clip goes to the clipboard then): a kill loses it no more than a flushed one.
TEST_F(ClipStoreJournal, AKilledWriterLosesNoStoredClip) {
  {
    ClipStore s = open();
    ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  }
  std::mt19937 rng(20261218);
  std::uint64_t next = 1;
  for (int round = 0; round < 8; ++round) {
    const bool unflushed = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (unflushed ? ", unflushed" : ""));
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const std::uint64_t from = next;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      auto s = clip_store_open_at(folder, crypto::key_view(key), clock);
      if (!s.ok()) ::_exit(3);
      for (std::uint64_t i = from;; ++i) {
        const Status st = unflushed ? clip_store_upsert_unflushed(*s, clip("peer0001", i, 1000 + i))
                                    : clip_store_upsert(*s, clip("peer0001", i, 1000 + i));
        if (!st.ok()) ::_exit(4);
        if (::write(acks[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(5);
      }
    }
    ::close(acks[1]);
    std::uint64_t acked = 0, got = 0;
    // Wait for a first stored clip, then kill at a random moment a few milliseconds on.
    ASSERT_EQ(::read(acks[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    acked = got;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    ::kill(child, SIGKILL);
    while (::read(acks[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) acked = got;
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    ClipStore s = open();
    std::uint64_t held = 0;
    for (const auto& r : s.records())
      if (r.device == "peer0001") held = std::max(held, r.ts - 1000);
    // The live limit keeps the newest: every acknowledged clip up to it is there, in one run.
    EXPECT_GE(held, acked);
    for (std::uint64_t i = held > 50 ? held - 50 : 1; i <= held; ++i)
      EXPECT_TRUE(version_vector_contains(s.version_vector(), "peer0001", i)) << i;
    next = held + 1;
  }
}

// The flush owed by unflushed changes: nothing when a flushed change came after them, and where
// their journal was replaced meanwhile, the store written whole with them in it.
TEST_F(ClipStoreJournal, UnflushedChangesAreFlushedOrWrittenWhole) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  ASSERT_TRUE(clip_store_upsert(s, clip("peer0001", 1, 150)).ok());  // the journal's first entry
  ASSERT_TRUE(clip_store_upsert_unflushed(s, clip("peer0001", 2, 250)).ok());
  ASSERT_TRUE(clip_store_flush(s).ok());
  ASSERT_TRUE(clip_store_flush(s).ok());  // none owed now
  ASSERT_TRUE(clip_store_upsert_unflushed(s, clip("peer0001", 3, 350)).ok());
  const std::string store_before = test::read_file(store_file());
  // Another file under the journal's name: the flush cannot reach what was written.
  const fs::path moved = folder / "moved.journal";
  fs::rename(journal(), moved);
  fs::copy_file(moved, journal());
  ASSERT_TRUE(clip_store_flush(s).ok());
  EXPECT_NE(test::read_file(store_file()), store_before);
  EXPECT_FALSE(fs::exists(journal()));
  fs::remove(moved);
  EXPECT_EQ(snapshot(open()), snapshot(s));
  EXPECT_EQ(s.records().size(), 4u);
}

// The flush in three steps, as a captured clip's runs with the store free: a settled run clears
// what it covered and no more (an append made while it ran stays owed), a failed run leaves it to
// the whole flush, and a ticket whose journal went with a whole write owes nothing.
TEST_F(ClipStoreJournal, AFlushTicketClearsWhatItsRunCovered) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 2, 200), 2).ok());  // the journal's first entry
  EXPECT_FALSE(clip_store_flush_ticket(s).owed);
  ASSERT_TRUE(clip_store_append_unflushed(s, clip("0a1b2c3d", 3, 300), 3).ok());
  const ClipStoreFlushTicket first = clip_store_flush_ticket(s);
  ASSERT_TRUE(first.owed);
  ASSERT_TRUE(clip_store_append_unflushed(s, clip("0a1b2c3d", 4, 400), 4).ok());  // while it runs
  const Status ran = clip_store_flush_ticket_run(first);
  ASSERT_TRUE(ran.ok());
  ASSERT_TRUE(clip_store_flush_settle(s, first, ran).ok());
  const ClipStoreFlushTicket second = clip_store_flush_ticket(s);
  ASSERT_TRUE(second.owed);
  EXPECT_EQ(second.entries, first.entries + 1);
  const Status failed = core_error(CoreError::plain(CoreErrorCode::kIo));
  ASSERT_TRUE(clip_store_flush_settle(s, second, failed).ok());
  EXPECT_FALSE(clip_store_flush_ticket(s).owed);

  ASSERT_TRUE(clip_store_append_unflushed(s, clip("0a1b2c3d", 5, 500), 5).ok());
  const ClipStoreFlushTicket stale = clip_store_flush_ticket(s);
  ASSERT_TRUE(clip_store_tombstone(s, s.records().front().id).ok());  // a deletion is written whole
  EXPECT_FALSE(clip_store_flush_ticket(s).owed);
  ASSERT_TRUE(clip_store_flush_settle(s, stale, clip_store_flush_ticket_run(stale)).ok());
  EXPECT_EQ(snapshot(open()), snapshot(s));
  EXPECT_EQ(s.this_device_seq(), 5u);
}

// The vault's re-sealing folds the journal into the file under the new key; a store still open
// under the old key sees the file changed and writes it whole, losing nothing.
TEST_F(ClipStoreJournal, ResealingFoldsTheJournalAndAnOpenStoreNoticesIt) {
  const crypto::Key32 old_key = key_of(1), new_key = key_of(2);
  auto s = clip_store_open_at(folder, crypto::key_view(old_key), clock);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(clip_store_upsert(*s, clip("0a1b2c3d", 1, 100)).ok());
  ASSERT_TRUE(clip_store_upsert(*s, clip("0a1b2c3d", 2, 200)).ok());
  ASSERT_TRUE(fs::exists(journal()));
  ASSERT_TRUE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));
  EXPECT_FALSE(fs::exists(journal()));
  {
    auto resealed = clip_store_open_at(folder, crypto::key_view(new_key), clock);
    ASSERT_TRUE(resealed.ok());
    EXPECT_EQ(resealed->records().size(), 2u);
  }
  ASSERT_TRUE(clip_store_upsert(*s, clip("0a1b2c3d", 3, 300)).ok());
  EXPECT_FALSE(fs::exists(journal()));  // written whole, as before the re-sealing
  auto reopened = clip_store_open_at(folder, crypto::key_view(old_key), clock);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(snapshot(*reopened), snapshot(*s));
}

}  // namespace
}  // namespace kst::store
