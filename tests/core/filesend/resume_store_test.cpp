/*
 * Checks the store that keeps sealed send and receive resume records as files named after the
 * transfer id and kind. ResumeFixture gives each test its own temporary folder and store, and
 * supplies sample records. Tests use the typed save and load calls for normal records, and
 * resume_state_write to plant contents that a typed save would refuse. Two kinds of failure are
 * kept apart: a file that cannot be unsealed is announced and removed, while one that unseals to
 * an unacceptable record gives an error and stays on disk.
 */
#include "core/filesend/resume_store.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

// Member order matters: the initialiser of store reads dir and vault_key, so both must be declared
// before it. The store is opened with a key derived from the vault key, not with the vault key
// itself.
struct ResumeFixture {
  test::TempDir dir;
  crypto::Key32 vault_key{Bytes(32, 0x33)};
  ResumeStore store =
      *resume_store_open(dir / "resume", crypto::key_view(resume_store_key(crypto::key_view(vault_key))));

  // The same id gives an equal record each time, so a test can compare a loaded record with a
  // second call. v keeps its default, which the store accepts.
  SenderResume sender(std::string id) const {
    SenderResume r;
    r.transfer_id = std::move(id);
    r.file_path = "/home/u/a.bin";
    r.to_email = "u@example.org";
    r.content_key.fill(0x44);
    r.nonce_prefix.fill(0x55);
    r.plaintext_hash.fill(0x66);
    r.next_seq = 7;
    r.started_at_ms = 1'700'000'000'000;
    return r;
  }
  ReceiverResume receiver(std::string id) const {
    ReceiverResume r;
    r.transfer_id = std::move(id);
    r.sealed_manifest_b64 = "AQAg";
    r.from_email = "u@example.org";
    r.next_seq = 3;
    r.temp_path = "/tmp/x.part";
    r.bytes_done = 12'000'000;
    r.started_at_ms = 5;
    return r;
  }
  std::filesystem::path file(const std::string& name) const { return store.folder / name; }
};

// GoogleTest allows one stderr capture at a time, so run must not start another.
std::string captured_stderr_of(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(ResumeStore, RoundTripsBothRecordsSideBySide) {
  ResumeFixture f;
  ASSERT_TRUE(sender_resume_save(f.store, f.sender("t-1")).ok());
  ASSERT_TRUE(receiver_resume_save(f.store, f.receiver("t-1")).ok());
  // The outer dereference takes the value out of the result, the inner one the record out of the
  // optional. A missing record is an empty optional, not an error.
  EXPECT_EQ(**sender_resume_load(f.store, "t-1"), f.sender("t-1"));
  EXPECT_EQ(**receiver_resume_load(f.store, "t-1"), f.receiver("t-1"));
  // The key is sealed, never on disk in clear.
  const std::string raw = test::read_file(f.file("t-1.send.enc"));
  // The address would appear word for word in the JSON if the record were written unsealed.
  EXPECT_EQ(raw.find("u@example.org"), std::string::npos);

  ASSERT_TRUE(resume_state_delete(f.store, "t-1", ResumeKind::kSend).ok());
  EXPECT_FALSE(*sender_resume_load(f.store, "t-1"));
  EXPECT_TRUE(*receiver_resume_load(f.store, "t-1"));
  // Deleting a record that does not exist succeeds.
  EXPECT_TRUE(resume_state_delete(f.store, "none", ResumeKind::kSend).ok());

  // Two saves in a row leave one file holding the second, and no temporary.
  SenderResume later = f.sender("t-2");
  ASSERT_TRUE(sender_resume_save(f.store, later).ok());
  later.next_seq = 8;
  ASSERT_TRUE(sender_resume_save(f.store, later).ok());
  EXPECT_EQ((*sender_resume_load(f.store, "t-2"))->next_seq, 8u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.store.folder)) files += e.path().extension() == ".enc";
  // The two left are t-1.recv.enc and t-2.send.enc, since t-1.send.enc was deleted above.
  EXPECT_EQ(files, 2u);
}

TEST(ResumeStore, RefusesIdsThatCannotBeFileNames) {
  ResumeFixture f;
  // The length limit is 64: one character more is refused, like the ids below with a dot, slash,
  // backslash, space or non-ASCII letter, and the empty id.
  const std::string ok64(64, 'a'), bad65(65, 'a');
  EXPECT_TRUE(resume_state_write(f.store, "a", ResumeKind::kSend, to_bytes("x")).ok());
  EXPECT_TRUE(resume_state_write(f.store, ok64, ResumeKind::kSend, to_bytes("x")).ok());
  for (const std::string& id : {std::string(), bad65, std::string("a.b"), std::string("a/b"), std::string("a\\b"),
                                std::string("a b"), std::string("\xC3\xA9")}) {
    const Status w = resume_state_write(f.store, id, ResumeKind::kSend, to_bytes("x"));
    ASSERT_FALSE(w.ok()) << id;
    EXPECT_EQ(w.error().message(),
              "malformed resume state: transfer id contains characters not allowed in a state file name");
    EXPECT_FALSE(resume_state_read(f.store, id, ResumeKind::kSend).ok());
    // A valid id with no file deletes without error, so this failure comes from the id check.
    EXPECT_FALSE(resume_state_delete(f.store, id, ResumeKind::kSend).ok());
  }
}

TEST(ResumeStore, UnreadableFilesAreAnnouncedAndRemoved) {
  ResumeFixture f;
  // A failed ASSERT in here returns from the lambda only; the test carries on.
  const auto write = [&](const std::string& id) { ASSERT_TRUE(sender_resume_save(f.store, f.sender(id)).ok()); };
  write("cut");
  std::filesystem::resize_file(f.file("cut.send.enc"), 10);
  write("flip");
  std::string flipped = test::read_file(f.file("flip.send.enc"));
  flipped[30] ^= 1;
  test::write_file(f.file("flip.send.enc"), flipped);
  write("orig");
  // The copy's bytes are intact and only its name differs, yet it must not open. The seal is
  // therefore tied to the id: were only the record's own id compared, the load would return an
  // error and keep the file, as for "w" in the next test.
  std::filesystem::copy_file(f.file("orig.send.enc"), f.file("copy.send.enc"));
  for (const char* id : {"cut", "flip", "copy"}) {
    // Starts filled, so that an empty value afterwards can only come from the load.
    std::optional<SenderResume> got = f.sender("x");
    const std::string err = captured_stderr_of([&] { got = *sender_resume_load(f.store, id); });
    EXPECT_FALSE(got) << id;
    EXPECT_EQ(err, std::string(kResumeResetLine) + "\n") << id;
    EXPECT_FALSE(std::filesystem::exists(f.file(std::string(id) + ".send.enc"))) << id;
  }
  // A new vault key (or the vault key itself, not its subkey) opens nothing of the old files.
  ResumeStore raw{f.store.folder, f.vault_key};
  const std::string err = captured_stderr_of([&] { EXPECT_FALSE(*sender_resume_load(raw, "orig")); });
  EXPECT_EQ(err, std::string(kResumeResetLine) + "\n");
}

TEST(ResumeStore, VersionAndIdMismatchesStayOnDisk) {
  ResumeFixture f;
  SenderResume v2 = f.sender("v");
  v2.v = 2;
  const Status refused = sender_resume_save(f.store, v2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "malformed resume state: unsupported resume format version");
  EXPECT_FALSE(std::filesystem::exists(f.file("v.send.enc")));

  // The raw write seals whatever bytes it is given without checking the version, so a record that
  // save refuses can still reach the loader.
  ASSERT_TRUE(resume_state_write(f.store, "v", ResumeKind::kSend, as_bytes(json::record_encode(v2))).ok());
  auto r = sender_resume_load(f.store, "v");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "malformed resume state: unsupported resume format version");
  // The record inside names "z" but is sealed and stored as "w", so it unseals correctly and fails
  // only on the id comparison.
  ASSERT_TRUE(resume_state_write(f.store, "w", ResumeKind::kSend, as_bytes(json::record_encode(f.sender("z")))).ok());
  auto other = sender_resume_load(f.store, "w");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "malformed resume state: resume state transfer id does not match its file");
  ASSERT_TRUE(resume_state_write(f.store, "j", ResumeKind::kReceive, to_bytes("{not json")).ok());
  EXPECT_EQ(core_error_of(receiver_resume_load(f.store, "j").error()).code, CoreErrorCode::kJson);
  for (const char* name : {"v.send.enc", "w.send.enc", "j.recv.enc"})
    EXPECT_TRUE(std::filesystem::exists(f.file(name)));

  SenderResume wiped = f.sender("k");
  resume_record_wipe(wiped);
  // Wiping resets v to 0 as well, and leaves the other fields at their defaults.
  EXPECT_EQ(wiped, SenderResume{.v = 0});
}

TEST(ResumeStore, ListingOrder) {
  ResumeFixture f;
  // The payload "x" is not a resume record, so listing must work without parsing one.
  for (const auto& [id, kind] :
       {std::pair{"a", ResumeKind::kSend}, {"a", ResumeKind::kReceive}, {"B", ResumeKind::kSend}})
    ASSERT_TRUE(resume_state_write(f.store, id, kind, to_bytes("x")).ok());
  test::write_file(f.file("x.y.send.enc"), "dot in the id");
  test::write_file(f.file(".a.send.enc.1-0.tmp"), "a temporary");
  test::write_file(f.file("notes.txt"), "foreign");
  auto list = resume_state_list(f.store);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  // Ids sort by byte value, which puts upper-case "B" before "a". The three files planted by hand
  // are left out. The order of the two "a" entries is not fixed here, only that their kinds
  // differ.
  EXPECT_EQ((*list)[0], (ResumeEntry{"B", ResumeKind::kSend}));
  EXPECT_EQ((*list)[1].transfer_id, "a");
  EXPECT_EQ((*list)[2].transfer_id, "a");
  EXPECT_NE((*list)[1].kind, (*list)[2].kind);
}

}  // namespace
}  // namespace kst::filesend
