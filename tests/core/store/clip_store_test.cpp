#include "core/store/clip_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/crypto/aead.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::store {
namespace {

namespace fs = std::filesystem;

crypto::Key32 key_of(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

const crypto::Key32 kVault = key_of(7);

// A record holding a real sealed clip whose header says (device, seq, ts).
ClipRecord clip(std::string device, std::uint64_t seq, std::uint64_t ts, bool pinned = false) {
  const format::ClipSealParams p{device, ts, seq, "text/plain", false, 0};
  auto file = format::clip_file_seal_new(crypto::key_view(kVault), p, as_bytes("clip " + std::to_string(seq)));
  EXPECT_TRUE(file.ok());
  ClipRecord r;
  static const char* kHex = "0123456789abcdef";
  r.id = std::to_string(ts) + "-" + device + "-00" + kHex[(seq >> 4) & 15] + kHex[seq & 15] + ".kst";
  r.device = device;
  r.ts = ts;
  r.mime = "text/plain";
  r.pinned = pinned;
  r.kst_bytes = std::move(file).value();
  return r;
}

std::string message_of(const Status& s) { return s.ok() ? "" : s.error().message(); }

class ClipStoreTest : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path folder = dir.path() / "clip-store";
  crypto::Key32 key = clip_store_key(crypto::key_view(kVault));
  ClipStore open() {
    auto s = clip_store_open_at(folder, crypto::key_view(key));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return std::move(s).value();
  }
};

TEST_F(ClipStoreTest, NewStoreWritesNothingUntilItsFirstChange) {
  ClipStore s = open();
  EXPECT_TRUE(s.records.empty());
  EXPECT_TRUE(s.name_binding_swept);
  EXPECT_FALSE(fs::exists(folder / "clip_store.enc"));
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  ASSERT_TRUE(fs::exists(folder / "clip_store.enc"));
  ClipStore again = open();
  ASSERT_EQ(again.records.size(), 1u);
  EXPECT_EQ(again.records[0], s.records[0]);
  EXPECT_EQ(again.this_device_seq, 1u);
  EXPECT_TRUE(version_vector_contains(again.version_vector, "0a1b2c3d", 1));
  // No temporary is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(ClipStoreTest, FileFormatIsNonceThenSealedEnvelopeBoundToTheFileName) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", 1, 100), 1).ok());
  const Bytes file = to_bytes(test::read_file(folder / "clip_store.enc"));
  auto plain = crypto::crypto_aead_open(crypto::key_view(key), crypto::NonceView(file.data(), 24),
                                        as_bytes("clip_store.enc"), ByteView(file).subspan(24));
  ASSERT_TRUE(plain.ok());
  const std::string json = to_string(*plain);
  EXPECT_EQ(json.rfind("{\"v\":1,\"records\":[{\"id\":\"100-0a1b2c3d-0001.kst\",\"device\":\"0a1b2c3d\",\"ts\":100,"
                       "\"mime\":\"text/plain\",\"pinned\":false,\"tombstoned\":false,\"kst_bytes\":[123,",
                       0),
            0u)
      << json.substr(0, 200);
  EXPECT_NE(json.find("],\"this_device_seq\":1,\"version_vector\":{\"0a1b2c3d\":{\"contiguous\":1,\"gaps\":[],"
                      "\"highest\":1}},\"name_binding_swept\":true}"),
            std::string::npos);
}

TEST_F(ClipStoreTest, UnreadableFileIsSetAsideNotDeleted) {
  fs::create_directories(folder);
  for (const std::string& content : {std::string(10, 'x'), std::string(200, 'y')}) {
    test::write_file(folder / "clip_store.enc", content);
    testing::internal::CaptureStderr();
    ClipStore s = open();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestralon: resetting unreadable clip store (old cipher or corrupt)\n");
    EXPECT_TRUE(s.records.empty());
    EXPECT_FALSE(fs::exists(folder / "clip_store.enc"));
    ASSERT_TRUE(s.set_aside.has_value());
    EXPECT_EQ(test::read_file(*s.set_aside), content);
    fs::remove(*s.set_aside);
  }
  // Sealed under another key: kept aside too, and the old key still opens it.
  {
    ClipStore other;
    other.path = folder / "clip_store.enc";
    other.key = key_of(1);
    ASSERT_TRUE(clip_store_save(other, {clip("0a1b2c3d", 1, 5)}, 1, {}).ok());
    testing::internal::CaptureStderr();
    ClipStore s = open();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.set_aside.has_value());
    auto back = clip_store_open_at(folder / "elsewhere", crypto::key_view(key_of(1)));
    ASSERT_TRUE(back.ok());
    const Bytes kept = to_bytes(test::read_file(*s.set_aside));
    auto env = clip_store_decrypt(crypto::key_view(key_of(1)), folder / "clip_store.enc", kept);
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->records.size(), 1u);
  }
}

TEST_F(ClipStoreTest, WrongVersionOrBadJsonFailsAndStaysOnDisk) {
  fs::create_directories(folder);
  auto write_plain = [&](const std::string& json) {
    crypto::Nonce24 n{};
    Bytes out(n.begin(), n.end());
    const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), n, as_bytes("clip_store.enc"), as_bytes(json));
    out.insert(out.end(), sealed.begin(), sealed.end());
    test::write_file(folder / "clip_store.enc", to_string(out));
  };
  write_plain("{\"v\":2,\"records\":[]}");
  auto r = clip_store_open_at(folder, crypto::key_view(key));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "malformed clip store: unsupported clip store format version");
  EXPECT_TRUE(fs::exists(folder / "clip_store.enc"));
  write_plain(
      "{\"v\":1,\"records\":[{\"id\":\"a\",\"device\":\"\",\"ts\":0,\"mime\":\"\",\"pinned\":false,"
      "\"tombstoned\":true,\"kst_bytes\":\"AAAA\"}]}");
  auto bad = clip_store_open_at(folder, crypto::key_view(key));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind<CoreError>()->code, CoreErrorCode::Json);
  EXPECT_NE(bad.error().message().find("invalid type: string \"AAAA\""), std::string::npos);
  // Only the two required keys: the rest take their defaults.
  write_plain("{\"v\":1,\"records\":[]}");
  ClipStore minimal = open();
  EXPECT_EQ(minimal.this_device_seq, 0u);
  EXPECT_FALSE(minimal.sweep.has_value() && minimal.sweep->examined > 0);
}

TEST_F(ClipStoreTest, SweepDropsRecordsWhoseNameDisagreesWithTheHeader) {
  ClipRecord good = clip("0a1b2c3d", 1, 100);
  ClipRecord moved = clip("0a1b2c3d", 2, 200);
  moved.id = "999-0a1b2c3d-0002.kst";  // the header says 200
  ClipRecord odd = clip("0a1b2c3d", 3, 300);
  odd.id = "not-a-clip-name";
  ClipRecord tomb;
  tomb.id = "junk";
  tomb.tombstoned = true;
  ClipStore writer;
  writer.path = folder / "clip_store.enc";
  writer.key = key;
  writer.name_binding_swept = false;
  fs::create_directories(folder);
  ASSERT_TRUE(clip_store_save(writer, {good, moved, odd, tomb}, 3, {}).ok());
  ClipStore s = open();
  ASSERT_TRUE(s.sweep.has_value());
  EXPECT_EQ(s.sweep->examined, 3u);
  EXPECT_EQ(s.sweep->removed, 1u);
  EXPECT_EQ(s.sweep->undecided, 1u);
  EXPECT_TRUE(s.sweep->saved);
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[1].id, "not-a-clip-name");
  EXPECT_FALSE(open().sweep.has_value());  // saved as swept
}

TEST_F(ClipStoreTest, AppendChecksSequences) {
  ClipStore s = open();
  for (std::uint64_t i = 1; i <= 5; ++i) ASSERT_TRUE(clip_store_append(s, clip("0a1b2c3d", i, i), i).ok());
  const auto before = s.records;
  EXPECT_EQ(message_of(clip_store_append(s, clip("0a1b2c3d", 7, 7), 7)),
            "malformed clip store: capture sequence is not the next store sequence");
  EXPECT_EQ(message_of(clip_store_append(s, clip("0a1b2c3d", 5, 6), 6)),
            "malformed clip store: capture record sequence does not match store sequence");
  EXPECT_EQ(s.records, before);
  EXPECT_EQ(s.this_device_seq, 5u);
  EXPECT_EQ(*clip_store_next_seq(s), 6u);
  s.this_device_seq = UINT64_MAX;
  EXPECT_EQ(clip_store_next_seq(s).error().message(), "malformed clip store: clip sequence exhausted");
}

TEST_F(ClipStoreTest, UpsertRefusesAnImplausibleSequenceAndKeepsTheStore) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 3, 10)).ok());
  EXPECT_EQ(s.version_vector["ffffffff"].gaps, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(clip_store_upsert(s, clip("ffffffff", std::uint64_t{1} << 63, 11)).ok());
  EXPECT_EQ(s.records.size(), 1u);
}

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
  const std::string id = s.records[0].id;
  ASSERT_TRUE(clip_store_set_pinned(s, id, true).ok());
  EXPECT_TRUE(open().records[0].pinned);
  ASSERT_TRUE(clip_store_set_pinned(s, "absent", true).ok());

  ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok());
  const ClipRecord& ghost = s.records.back();
  EXPECT_EQ(ghost.id, "ghost");
  EXPECT_TRUE(ghost.tombstoned);
  EXPECT_TRUE(ghost.device.empty() && ghost.mime.empty() && ghost.ts == 0 && ghost.kst_bytes.empty());
  const auto stamp = fs::last_write_time(folder / "clip_store.enc");
  const std::string before = test::read_file(folder / "clip_store.enc");
  ASSERT_TRUE(clip_store_tombstone(s, "ghost").ok());  // nothing to save
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), before);
  EXPECT_EQ(fs::last_write_time(folder / "clip_store.enc"), stamp);

  ASSERT_TRUE(clip_store_reconcile_names(s, {"b", id, "a"}).ok());
  ASSERT_EQ(s.records.size(), 4u);
  EXPECT_TRUE(s.records[0].tombstoned);
  EXPECT_TRUE(s.records[0].kst_bytes.empty());
  EXPECT_EQ(s.records[2].id, "a");
  EXPECT_EQ(s.records[3].id, "b");
  EXPECT_EQ(clip_store_tombstone_ids(s), (std::set<std::string, std::less<>>{"a", "b", "ghost", id}));
  const std::string after = test::read_file(folder / "clip_store.enc");
  ASSERT_TRUE(clip_store_reconcile_names(s, {"a", "b"}).ok());  // no change, no save
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), after);
}

TEST_F(ClipStoreTest, SequencesSeenElsewhereAndOwnCounter) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_note_seq(s, "peer0001", 4).ok());
  EXPECT_TRUE(version_vector_contains(s.version_vector, "peer0001", 4));
  ASSERT_TRUE(clip_store_note_seq(s, "peer0001", 0).ok());

  auto raised = clip_store_raise_own_seq(s, "0a1b2c3d", 9);
  ASSERT_TRUE(raised.ok());
  EXPECT_TRUE(*raised);
  EXPECT_EQ(s.this_device_seq, 9u);
  EXPECT_EQ(version_vector_contiguous(s.version_vector, "0a1b2c3d"), 9u);
  auto lower = clip_store_raise_own_seq(s, "0a1b2c3d", 3);
  ASSERT_TRUE(lower.ok());
  EXPECT_FALSE(*lower);
  EXPECT_EQ(open().this_device_seq, 9u);
}

TEST_F(ClipStoreTest, DeviceSeqsAndRecordsForPeer) {
  ClipStore s = open();
  for (std::uint64_t seq : {3, 5, 9}) ASSERT_TRUE(clip_store_upsert(s, clip("0a1b2c3d", seq, seq * 10)).ok());
  ClipRecord dead = clip("0a1b2c3d", 11, 110);
  ASSERT_TRUE(clip_store_upsert(s, dead).ok());
  ASSERT_TRUE(clip_store_tombstone(s, dead.id).ok());
  ASSERT_TRUE(clip_store_upsert(s, clip("ffffffff", 2, 20)).ok());
  const auto seqs = clip_store_device_seqs(s, "0a1b2c3d", 2);
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs.begin()->first, 5u);
  EXPECT_EQ(seqs.rbegin()->first, 9u);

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
  EXPECT_FALSE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));
  {
    auto s = clip_store_open_at(folder, crypto::key_view(old_key));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(clip_store_upsert(*s, clip("0a1b2c3d", 1, 100)).ok());
  }
  ASSERT_TRUE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));
  const std::string resealed = test::read_file(folder / "clip_store.enc");
  ASSERT_TRUE(*clip_store_reseal(folder, crypto::key_view(old_key), crypto::key_view(new_key)));  // already current
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), resealed);
  auto s = clip_store_open_at(folder, crypto::key_view(new_key));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->records.size(), 1u);
  auto wrong = clip_store_reseal(folder, crypto::key_view(key_of(3)), crypto::key_view(key_of(4)));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind<CoreError>()->code, CoreErrorCode::Decrypt);
}

TEST_F(ClipStoreTest, FailedSaveLeavesStoreAndFileAsTheyWere) {
  ClipStore s = open();
  ASSERT_TRUE(clip_store_upsert(s, clip("0a1b2c3d", 1, 100)).ok());
  const std::string before = test::read_file(folder / "clip_store.enc");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (access((folder / "probe").c_str(), W_OK) == 0 || geteuid() == 0) {
    // Root ignores folder permissions: make the store path unwritable another way.
    fs::permissions(folder, fs::perms::owner_all);
    s.path = folder / "missing-dir" / "clip_store.enc";
  }
  EXPECT_FALSE(clip_store_upsert(s, clip("0a1b2c3d", 2, 200)).ok());
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(s.records.size(), 1u);
  EXPECT_EQ(test::read_file(folder / "clip_store.enc"), before);
}

}  // namespace
}  // namespace kst::store
