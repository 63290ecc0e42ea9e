/*
 * Checks the clip store by changing it through its free functions and then looking at the result
 * from outside: a second opening of the same folder, the bytes on disk, or the file decrypted by
 * hand. The fixture supplies the folder, key and clock shared by a test's openings, so a later
 * open() sees what earlier changes left there. Where an opening has to meet a particular state,
 * the test first plants it with write_plain or writes raw bytes. Failure cases check the error
 * and, in several of them, that the records or the file stayed as they were.
 */
#include "core/store/clip_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/log.hpp"
#include "core/crypto/aead.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/core/store/clip_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST_F(ClipStoreTest, NewStoreWritesNothingUntilItsFirstChange) {
  ClipStore s = open();
  EXPECT_TRUE(s.records().empty());
  // A store with no file counts as already swept, since it has no records whose names could
  // disagree with their headers.
  EXPECT_TRUE(s.name_binding_swept());
  EXPECT_FALSE(fs::exists(folder / "clip_store.enc"));
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  ASSERT_TRUE(fs::exists(folder / "clip_store.enc"));
  ClipStore again = open();
  ASSERT_EQ(again.records().size(), 1u);
  EXPECT_EQ(again.records()[0], s.records()[0]);
  EXPECT_EQ(again.this_device_seq(), 1u);
  EXPECT_TRUE(version_vector_contains(again.version_vector(), "0a1b2c3d", 1));
  // No temporary is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  // A count of one also rules out a journal: the first change of a new store writes clip_store.enc
  // itself, and only later ones are appended beside it.
  EXPECT_EQ(files, 1u);
}

TEST_F(ClipStoreTest, FileFormatIsNonceThenSealedEnvelopeBoundToTheFileName) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  const Bytes file = to_bytes(test::read_file(folder / "clip_store.enc"));
  // The first 24 bytes are the nonce and the rest is the sealed envelope. The file name is the
  // associated data, so the same bytes would not authenticate under another name.
  auto plain = crypto::crypto_aead_open(crypto::key_view(key), crypto::NonceView(file.data(), 24),
                                        as_bytes("clip_store.enc"), ByteView(file).subspan(24));
  ASSERT_TRUE(plain.ok());
  const std::string json = to_string(*plain);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // fixes the order of the keys and the spelling of kst_bytes as an array of numbers, which
  // existing files depend on.
  EXPECT_EQ(json.rfind("{\"v\":1,\"records\":[{\"id\":\"100-0a1b2c3d-0001.kst\",\"device\":\"0a1b2c3d\",\"ts\":100,"
                       "\"mime\":\"text/plain\",\"pinned\":false,\"tombstoned\":false,\"kst_bytes\":[123,",
                       0),
            0u)
      << json.substr(0, 200);
  // One capture gives contiguous 1, no gaps and highest 1. The list of runs that a device's
  // progress can also hold is not written when it is empty.
  EXPECT_NE(json.find("],\"this_device_seq\":1,\"version_vector\":{\"0a1b2c3d\":{\"contiguous\":1,\"gaps\":[],"
                      "\"highest\":1}},\"name_binding_swept\":true}"),
            std::string::npos);
}

TEST_F(ClipStoreTest, UnreadableFileIsSetAsideNotDeleted) {
  fs::create_directories(folder);
  // Ten bytes are too few even for the 24-byte nonce; two hundred have room for a nonce and a body
  // but do not authenticate. Both must end in the same set-aside.
  for (const std::string& content : {std::string(10, 'x'), std::string(200, 'y')}) {
    test::write_file(folder / "clip_store.enc", content);
    auto log = std::make_shared<MemoryLogSink>();
    // The sink is swapped for this one opening and put back before the checks, so the count of one
    // entry covers the opening alone.
    auto previous = set_log_sink(log);
    ClipStore s = open();
    set_log_sink(previous);
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->entries()[0].level, LogLevel::kWarn);
    EXPECT_EQ(log->entries()[0].component, "clip_store");
    EXPECT_EQ(log->entries()[0].text, "kestralon: resetting unreadable clip store (old cipher or corrupt)");
    EXPECT_TRUE(s.records().empty());
    EXPECT_FALSE(fs::exists(folder / "clip_store.enc"));
    ASSERT_TRUE(s.set_aside().has_value());
    EXPECT_EQ(*s.set_aside(), folder / "clip_store.enc.unreadable-1700000000000");
    EXPECT_EQ(test::read_file(*s.set_aside()), content);
    // Both passes expect the same set-aside name, so the first pass has to clear it: a name
    // already taken makes the opening fail, as the next test shows.
    fs::remove(*s.set_aside());
  }
  // Sealed under another key: kept aside too, and the old key still opens it.
  {
    // Built directly on the path instead of being opened, so the save below can seal a file under
    // a different key from the one open() uses.
    const ClipStore other(folder / "clip_store.enc", crypto::key_view(key_of(1)));
    ASSERT_TRUE(clip_store_save(other, {clip("0a1b2c3d", 1, 5)}, 1, {}).ok());
    testing::internal::CaptureStderr();
    ClipStore s = open();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.set_aside().has_value());
    auto back = clip_store_open_at(folder / "elsewhere", crypto::key_view(key_of(1)), clock);
    ASSERT_TRUE(back.ok());
    const Bytes kept = to_bytes(test::read_file(*s.set_aside()));
    // The bytes come from the set-aside file, but the path given is the original one: the seal is
    // bound to the name clip_store.enc, and moving the file does not change what it was sealed
    // with.
    auto env = clip_store_decrypt(crypto::key_view(key_of(1)), folder / "clip_store.enc", kept);
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->records.size(), 1u);
  }
}

TEST_F(ClipStoreTest, UnreadableFileThatCannotBeMovedAsideFailsTheOpeningAndStays) {
  // The set-aside name is taken (by a folder that is not empty, so not even a rename could
  // replace it): the opening must fail rather than start an empty store whose first save would
  // overwrite the only copy.
  const std::string content(200, 'y');
  fs::create_directories(folder / "clip_store.enc.unreadable-1700000000000" / "inside");
  test::write_file(folder / "clip_store.enc", content);
  testing::internal::CaptureStderr();
  auto r = clip_store_open_at(folder, crypto::key_view(key), clock);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind<CoreError>()->code, CoreErrorCode::kIo);
  // The error reported is that of the failed move, with the step named in its context, not that of
  // the decryption that led to it.
  EXPECT_EQ(r.error().contexts(), std::vector<std::string>{"moving the unreadable clip store aside"});
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), content);
}

TEST_F(ClipStoreTest, AFileThatIsNotARegularFileFailsWithoutBlocking) {
  fs::create_directories(folder);
  // Opening a FIFO for reading normally waits until a writer appears, and none comes here. If the
  // store opened it that way the test would hang, so merely reaching the checks is part of the
  // result.
  ASSERT_EQ(::mkfifo((folder / "clip_store.enc").c_str(), 0600), 0);
  auto r = clip_store_open_at(folder, crypto::key_view(key), clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "io error: clip_store.enc is not a regular file");
  EXPECT_FALSE(clip_store_reseal(folder, crypto::key_view(key), crypto::key_view(key_of(3))).ok());
}

// These files decrypt under the right key but hold content the store does not accept. Unlike bytes
// that fail to authenticate, they are not set aside: the opening returns an error and the file
// keeps its name.
TEST_F(ClipStoreTest, WrongVersionOrBadJsonFailsAndStaysOnDisk) {
  write_plain("{\"v\":2,\"records\":[]}");
  auto r = clip_store_open_at(folder, crypto::key_view(key), clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "malformed clip store: unsupported clip store format version");
  EXPECT_TRUE(fs::exists(folder / "clip_store.enc"));
  // The version is right this time, so the failure comes from the record: kst_bytes is a string
  // where an array of numbers is required.
  write_plain(
      "{\"v\":1,\"records\":[{\"id\":\"a\",\"device\":\"\",\"ts\":0,\"mime\":\"\",\"pinned\":false,"
      "\"tombstoned\":true,\"kst_bytes\":\"AAAA\"}]}");
  auto bad = clip_store_open_at(folder, crypto::key_view(key), clock);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind<CoreError>()->code, CoreErrorCode::kJson);
  EXPECT_NE(bad.error().message().find("invalid type: string \"AAAA\""), std::string::npos);
  // Only the two required keys: the rest take their defaults.
  write_plain("{\"v\":1,\"records\":[]}");
  ClipStore minimal = open();
  EXPECT_EQ(minimal.this_device_seq(), 0u);
  // Either outcome is accepted, no sweep or a sweep that looked at nothing, because there are no
  // records to examine.
  EXPECT_FALSE(minimal.sweep().has_value() && minimal.sweep()->examined > 0);
}

// Of the four records, the tombstone is not examined, which leaves three. The good one agrees with
// its header, "moved" names time 999 against the header's 200 and is removed, and "odd" has a name
// that cannot be compared, so it is kept and counted as undecided. Three records remain in their
// old order, which puts "odd" at index 1.
TEST_F(ClipStoreTest, SweepDropsRecordsWhoseNameDisagreesWithTheHeader) {
  ClipRecord good = clip("0a1b2c3d", 1, 100);
  ClipRecord moved = clip("0a1b2c3d", 2, 200);
  moved.id = "999-0a1b2c3d-0002.kst";  // the header says 200
  ClipRecord odd = clip("0a1b2c3d", 3, 300);
  odd.id = "not-a-clip-name";
  ClipRecord tomb;
  tomb.id = "junk";
  tomb.tombstoned = true;
  // The swept flag is left at its default, so the opening finds a file that still needs its sweep.
  ClipStoreEnvelope unswept;
  unswept.records = {good, moved, odd, tomb};
  unswept.this_device_seq = 3;
  write_plain(json::record_encode(unswept));
  ClipStore s = open();
  ASSERT_TRUE(s.sweep().has_value());
  EXPECT_EQ(s.sweep()->examined, 3u);
  EXPECT_EQ(s.sweep()->removed, 1u);
  EXPECT_EQ(s.sweep()->undecided, 1u);
  EXPECT_TRUE(s.sweep()->saved);
  ASSERT_EQ(s.records().size(), 3u);
  EXPECT_EQ(s.records()[1].id, "not-a-clip-name");
  EXPECT_FALSE(open().sweep().has_value());  // saved as swept
}

// An append has to pass two checks: the sequence given must be the store's own plus one, and the
// record must carry that same sequence. With the store at 5, passing 7 fails the first; passing 6
// with a record numbered 5 gets through the first and fails the second.
TEST_F(ClipStoreTest, AppendChecksSequences) {
  ClipStore s = open();
  for (std::uint64_t i = 1; i <= 5; ++i) ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", i, i), i).ok());
  const auto before = s.records();
  EXPECT_EQ(message_of(clip_store_append(s, clip("0a1b2c3d", 7, 7), 7)),
            "malformed clip store: capture sequence is not the next store sequence");
  EXPECT_EQ(message_of(clip_store_append(s, clip("0a1b2c3d", 5, 6), 6)),
            "malformed clip store: capture record sequence does not match store sequence");
  EXPECT_EQ(s.records(), before);
  EXPECT_EQ(s.this_device_seq(), 5u);
  EXPECT_EQ(*clip_store_next_seq(s), 6u);
  ClipStoreEnvelope exhausted;
  // The largest 64-bit value has no successor; adding one would wrap to 0 and start handing out
  // used sequences again. The append below passes 1, which is not the next sequence either, yet
  // exhaustion is what it reports.
  exhausted.this_device_seq = UINT64_MAX;
  write_plain(json::record_encode(exhausted));
  ClipStore full = open();
  EXPECT_EQ(clip_store_next_seq(full).error().message(), "malformed clip store: clip sequence exhausted");
  EXPECT_EQ(message_of(clip_store_append(full, clip("0a1b2c3d", 1, 1), 1)),
            "malformed clip store: clip sequence exhausted");
}

TEST_F(ClipStoreTest, UpsertRefusesAnImplausibleSequenceAndKeepsTheStore) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 3, 10)).ok());
  // Starting at sequence 3 is plausible, so the two skipped numbers are recorded as gaps. The jump
  // to 2^63 is refused before any record is added.
  EXPECT_EQ(s.version_vector().at("ffffffff").gaps, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(clip_store_upsert(s, clip("ffffffff", std::uint64_t{1} << 63, 11)).ok());
  EXPECT_EQ(s.records().size(), 1u);
}

// A clip numbered far ahead of its device's others costs the store what any clip costs, not a
// number per skipped sequence; a file whose vector lists every skipped one (as stores were written
// before) opens with the same holdings and is written again short.
TEST_F(ClipStoreTest, AFarAheadSequenceCostsOneRunAndALongListedFileIsWrittenShort) {
  // Adds up the whole folder, because a change may land in the journal and leave clip_store.enc at
  // its old size.
  const auto bytes_on_disk = [&] {
    std::uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.file_size();
    return n;
  };
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 1, 10)).ok());
  const auto first = bytes_on_disk();
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 2, 11)).ok());
  const auto ordinary = bytes_on_disk() - first;
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 950'000, 12)).ok());
  // The left side is what the third clip alone added. Listing the skipped sequences 3 to 949,999
  // would take megabytes, far beyond the 256 bytes allowed over an ordinary clip.
  EXPECT_LT(bytes_on_disk() - first - ordinary, ordinary + 256);
  EXPECT_TRUE(version_vector_contains(open().version_vector(), "ffffffff", 950'000));

  ClipStoreEnvelope listed;
  listed.records = {clip("ffffffff", 1, 10), clip("ffffffff", 950'000, 12)};
  // The long form: contiguous up to 1, highest 950,000, and each of the 949,998 numbers from 2 to
  // 949,999 listed as a gap.
  DeviceProgress every{1, {}, 950'000};
  for (std::uint64_t g = 2; g < 950'000; ++g) every.gaps.push_back(g);
  listed.version_vector["ffffffff"] = std::move(every);
  write_plain(json::record_encode(listed));
  ASSERT_GT(fs::file_size(folder / "clip_store.enc"), 5'000'000u);
  ClipStore reopened = open();
  // The same holdings in the short form: contiguous and highest are both 1, no gaps are listed,
  // and 950,000 stands as a run of its own.
  EXPECT_EQ(reopened.version_vector().at("ffffffff"), (DeviceProgress{1, {}, 1, {{950'000, 950'000}}}));
  EXPECT_EQ(reopened.records().size(), 2u);
  // No change was made after the opening, so it was the opening itself that wrote the file again.
  EXPECT_LT(fs::file_size(folder / "clip_store.enc"), 20'000u);
  EXPECT_EQ(open().version_vector(), reopened.version_vector());
}

// The limit of 100 applies to live, unpinned records only. Of 103 records, 101 count towards it,
// so one goes and 102 stay, the pinned one and the tombstone among them. Record 50 sits in the
// middle but has the lowest time stamp, which shows that age and not position decides.
TEST_F(ClipStoreTest, TrimKeepsTheNewestUnpinnedAndBoundsTombstones) {
  std::vector<ClipRecord> records;
  for (int i = 0; i < 101; ++i) {
    ClipRecord r;
    r.id = "r" + std::to_string(i);
    r.ts = i == 50 ? 0 : 1000 + i;  // record 50 is the oldest
    records.push_back(r);
  }
  ClipRecord pinned;
  pinned.id = "pinned";
  pinned.pinned = true;
  records.insert(records.begin(), pinned);
  ClipRecord tomb;
  tomb.id = "t";
  tomb.tombstoned = true;
  records.push_back(tomb);
  clip_store_trim(records, 100);
  ASSERT_EQ(records.size(), 102u);
  EXPECT_EQ(records[0].id, "pinned");
  for (const auto& r : records) EXPECT_NE(r.id, "r50");

  // Equal time stamps: the earlier position goes first.
  std::vector<ClipRecord> equal(3);
  for (int i = 0; i < 3; ++i) equal[i].id = "e" + std::to_string(i);
  clip_store_trim(equal, 2);
  EXPECT_EQ(equal[0].id, "e1");

  // Tombstones have a limit of their own, separate from the 100 passed in. With two too many, the
  // earliest positions "0" and "1" go and "2" becomes the first.
  std::vector<ClipRecord> tombs(kClipStoreTombstoneLimit + 2);
  for (std::size_t i = 0; i < tombs.size(); ++i) {
    tombs[i].id = std::to_string(i);
    tombs[i].tombstoned = true;
  }
  clip_store_trim(tombs, 100);
  ASSERT_EQ(tombs.size(), kClipStoreTombstoneLimit);
  EXPECT_EQ(tombs[0].id, "2");
}

TEST_F(ClipStoreTest, TombstonesPinsAndReconcile) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("0a1b2c3d", 1, 100)).ok());
  const std::string id = s.records()[0].id;
  ASSERT_TRUE(clip_store_set_pinned(s, id, true).ok());
  EXPECT_TRUE(open().records()[0].pinned);
  // Pinning an unknown id succeeds and adds nothing; the count of four records further down would
  // show a stray one.
  ASSERT_TRUE(clip_store_set_pinned(s, "absent", true).ok());

  // Tombstoning an id the store never held does add a record, with only the id and the flag set.
  ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok());
  const ClipRecord& ghost = s.records().back();
  EXPECT_EQ(ghost.id, "ghost");
  EXPECT_TRUE(ghost.tombstoned);
  EXPECT_TRUE(ghost.device.empty() && ghost.mime.empty() && ghost.ts == 0 && ghost.kst_bytes.empty());
  const auto stamp = fs::last_write_time(folder / "clip_store.enc");
  const std::string before = test::read_file(folder / "clip_store.enc");
  ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok());  // nothing to save
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), before);
  EXPECT_EQ(fs::last_write_time(folder / "clip_store.enc"), stamp);

  // A held name keeps its position but loses its contents, while unknown names are appended in
  // sorted order whatever the order of the list. The records become id, ghost, a, b.
  ASSERT_TRUE(clip_store_reconcile_names(s, {"b", id, "a"}).ok());
  ASSERT_EQ(s.records().size(), 4u);
  EXPECT_TRUE(s.records()[0].tombstoned);
  EXPECT_TRUE(s.records()[0].kst_bytes.empty());
  EXPECT_EQ(s.records()[2].id, "a");
  EXPECT_EQ(s.records()[3].id, "b");
  EXPECT_EQ(clip_store_tombstone_ids(s), (std::set<std::string, std::less<>>{"a", "b", "ghost", id}));
  const std::string after = test::read_file(folder / "clip_store.enc");
  ASSERT_TRUE(clip_store_reconcile_names(s, {"a", "b"}).ok());  // no change, no save
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), after);
}

TEST_F(ClipStoreTest, SequencesSeenElsewhereAndOwnCounter) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_note_seq(s, "peer0001", 4).ok());
  EXPECT_TRUE(version_vector_contains(s.version_vector(), "peer0001", 4));
  // Sequence 0 is accepted without an error, so callers need not filter it out.
  ASSERT_TRUE(clip_store_note_seq(s, "peer0001", 0).ok());

  auto raised = clip_store_raise_own_seq(s, "0a1b2c3d", 9);
  ASSERT_TRUE(raised.ok());
  EXPECT_TRUE(*raised);
  EXPECT_EQ(s.this_device_seq(), 9u);
  // Raising the counter also marks sequences 1 to 9 as seen for this device, although no clip was
  // captured here.
  EXPECT_EQ(version_vector_contiguous(s.version_vector(), "0a1b2c3d"), 9u);
  auto lower = clip_store_raise_own_seq(s, "0a1b2c3d", 3);
  ASSERT_TRUE(lower.ok());
  // The result tells whether the counter moved. It never goes down, since a lower value would let
  // new captures reuse sequences already given out.
  EXPECT_FALSE(*lower);
  EXPECT_EQ(open().this_device_seq(), 9u);
}

TEST_F(ClipStoreTest, DeviceSeqsAndRecordsForPeer) {
  ClipStore s = open();
  for (std::uint64_t seq : {3, 5, 9}) ASSERT_TRUE(clip_store_upsert(s, clip("0a1b2c3d", seq, seq * 10)).ok());
  ClipRecord dead = clip("0a1b2c3d", 11, 110);
  ASSERT_TRUE(clip_store_upsert(s, dead).ok());
  ASSERT_TRUE(clip_store_tombstone(s, dead.id).ok());
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 2, 20)).ok());
  // The 2 is a limit, not a starting point: of the live sequences 3, 5 and 9 the highest two are
  // kept. The tombstoned 11 does not count, or the answer would be 9 and 11.
  const auto seqs = clip_store_device_seqs(s, "0a1b2c3d", 2);
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs.begin()->first, 5u);
  EXPECT_EQ(seqs.rbegin()->first, 9u);

  // Ranges include both ends, so 4 to 9 finds 5 and 9. The reversed range 3 to 2 and the unknown
  // device find nothing and are no error. Results come sorted by device and then sequence, not in
  // the order asked.
  const auto refs =
      clip_store_records_for_peer(s, {{"ffffffff", 1, 5}, {"0a1b2c3d", 4, 9}, {"0a1b2c3d", 3, 2}, {"zzzzzzzz", 1, 9}});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].device, "0a1b2c3d");
  EXPECT_EQ(refs[0].seq, 5u);
  EXPECT_EQ(refs[1].seq, 9u);
  EXPECT_EQ(refs[2].device, "ffffffff");
}

TEST_F(ClipStoreTest, ResealMovesTheFileToTheNewKeyOnce) {
  const crypto::Key32 old_key = key_of(1), new_key = key_of(2);
  // With no file there is nothing to re-seal: the call succeeds and answers false.
  EXPECT_FALSE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));
  {
    auto s = clip_store_open_at(folder, crypto::key_view(old_key), clock);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(clip_store_upsert(*s, clip("0a1b2c3d", 1, 100)).ok());
  }
  ASSERT_TRUE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));
  const std::string resealed = test::read_file(folder / "clip_store.enc");
  // A file already under the new key answers true and is left byte for byte alone, so a caller
  // that repeats the step does no harm.
  ASSERT_TRUE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));  // already current
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), resealed);
  auto s = clip_store_open_at(folder, crypto::key_view(new_key), clock);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->records().size(), 1u);
  // Neither key opens the file, and re-sealing returns the decryption error, where an opening
  // would set the file aside and start empty.
  auto wrong = clip_store_reseal(folder, crypto::key_view(key_of(3)), crypto::key_view(key_of(4)));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind<CoreError>()->code, CoreErrorCode::kDecrypt);
}

TEST_F(ClipStoreTest, FailedSaveLeavesStoreAndFileAsTheyWere) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("0a1b2c3d", 1, 100)).ok());
  const std::string before = test::read_file(folder / "clip_store.enc");
  // The store's folder moves away and a plain file takes its name: every write there fails, for
  // root too.
  const fs::path moved = dir.path() / "moved";
  fs::rename(folder, moved);
  test::write_file(folder, "not a folder");
  EXPECT_FALSE(clip_store_upsert(s, clip("0a1b2c3d", 2, 200)).ok());
  // The failed change must not stay in memory either: the store would otherwise show a clip that
  // is gone at the next opening.
  EXPECT_EQ(s.records().size(), 1u);
  EXPECT_EQ(test::read_file(moved / "clip_store.enc"), before);
}

}  // namespace
}  // namespace kst::store
