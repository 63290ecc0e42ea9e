#include "core/sync/backend_poll.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/crypto/derive_key.hpp"
#include "core/error/core_error.hpp"
#include "core/format/watermark.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/sync/clip_marker.hpp"
#include "core/sync/pin_marker.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/proxied_dav.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_sync_backend.hpp"

namespace kst::sync {
namespace {

const std::string kDevA = "0a1b2c3d";
const std::string kDevB = "0b0b0b0b";

// Two engines over one temporary sync folder, each with its own clip store.
class BackendPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(keys_.current.bytes), std::end(keys_.current.bytes), std::uint8_t{7});
    auto folder = vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
    a_ = make(kDevA, "a");
    b_ = make(kDevB, "b");
  }
  SyncEngine make(const std::string& id, const char* store_dir, std::shared_ptr<storage::SyncBackend> at = nullptr) {
    if (!at) at = std::make_shared<storage::FolderBackend>(folder_);
    SyncEngine e = sync_engine_new(std::move(at), keys_, id, EngineLimits{1 << 20, 100, false, false});
    auto s = store::clip_store_open_at(dir_ / store_dir, crypto::key_view(keys_.current), clock_);
    EXPECT_TRUE(s.ok());
    e.clip_store.emplace(std::move(s).value());
    return e;
  }
  std::string commit(SyncEngine& e, std::string_view text) {
    clock_.advance(std::chrono::milliseconds(1000));
    auto r = sync_commit_captured_clip(e, "text/plain", as_bytes(text), clock_.wall_ms(),
                                       CaptureFlags{true, false, false}, clock_);
    EXPECT_TRUE(r.ok());
    return std::get<CommittedClip>(r.value()).name;
  }
  // The header line (with its line feed) of a clip sealed under the name's time and device.
  std::string header_line_for(const std::string& name) {
    const auto n = format::clip_file_name_parse(name).value();
    const format::ClipSealParams p{n.device_id, n.created_at, 1, "text/plain"};
    crypto::Nonce24 nonce{};
    const Bytes sealed = format::clip_file_seal(crypto::key_view(keys_.current), p,
                                                "01890000-0000-7000-8000-000000000000", as_bytes("x"), nonce);
    const std::string text(sealed.begin(), sealed.end());
    return text.substr(0, text.find('\n') + 1);
  }
  Bytes signed_watermark(const std::string& device, std::uint64_t mark) {
    crypto::Key32 k;
    crypto::peer_auth_key_derive_into(crypto::key_view(keys_.current), k);
    return format::watermark_sign(crypto::key_view(k), device, mark, {}, 1, std::nullopt).value();
  }

  test::TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  crypto::VaultKeyring keys_;
  vault::SyncFolder folder_;
  SyncEngine a_;
  SyncEngine b_;
};

TEST_F(BackendPollTest, ClipsMarkersAndWatermarksTravelBetweenTwoEngines) {
  const std::string first = commit(a_, "hello from a");
  const std::string second = commit(a_, "and again");
  ASSERT_TRUE(sync_backend_poll(a_, clock_).ok());  // A signs its watermark (2)

  auto got = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().clips.size(), 2u);
  EXPECT_EQ(got.value().clips[0].name, first);
  EXPECT_EQ(std::string(got.value().clips[1].payload.begin(), got.value().clips[1].payload.end()), "and again");
  EXPECT_EQ(store::version_vector_contiguous(b_.remote_vv, kDevA), 2u);
  EXPECT_EQ(b_.recent_by_device[kDevA].size(), 2u);
  // Seen once: the next poll brings nothing.
  EXPECT_TRUE(sync_backend_poll(b_, clock_).value().clips.empty());

  // A pins the second and deletes the first everywhere.
  ASSERT_TRUE(clip_marker_put(*a_.backend, a_.keys, second + ".pin").ok());
  ASSERT_TRUE(sync_delete_marker_write(*a_.backend, a_.keys, first).ok());
  ASSERT_TRUE(sync_delete_marker_apply(a_, first).ok());
  auto later = sync_backend_poll(b_, clock_).value();
  EXPECT_EQ(later.deletions, std::vector<std::string>{first});
  EXPECT_EQ(later.pin_changes, (std::vector<PinChange>{{second, true}}));
  EXPECT_TRUE(b_.deleted_names.contains(first));
  EXPECT_TRUE(store::clip_store_find(*b_.clip_store, first)->tombstoned);
  // A deletion already known gives none; a removed pin marker gives an unpin.
  ASSERT_TRUE(storage::sync_backend_delete_clip(*a_.backend, second + ".pin").ok());
  auto last = sync_backend_poll(b_, clock_).value();
  EXPECT_TRUE(last.deletions.empty());
  EXPECT_EQ(last.pin_changes, (std::vector<PinChange>{{second, false}}));

  // B's own clip comes back to B marked seen without being returned.
  const std::string own = commit(b_, "mine");
  EXPECT_TRUE(sync_backend_poll(b_, clock_).value().clips.empty());
  EXPECT_EQ(sync_backend_poll(a_, clock_).value().clips.size(), 1u);
  (void)own;
}

// Anyone who can write to the location can create marker files: only those that authenticate
// under the vault key count, each other one is reported once, and a member's own marker replaces
// one planted under its name.
TEST_F(BackendPollTest, MarkersCountOnlyWhenTheyAuthenticate) {
  const std::string first = commit(a_, "first");
  const std::string second = commit(a_, "second");
  ASSERT_EQ(sync_backend_poll(b_, clock_).value().clips.size(), 2u);

  crypto::VaultKeyring stranger;
  std::fill(std::begin(stranger.current.bytes), std::end(stranger.current.bytes), std::uint8_t{9});
  test::write_file(folder_.clips / (first + ".del"), "");  // what older versions wrote
  test::write_file(folder_.clips / (second + ".del"), "kst-marker 1 0 " + std::string(64, '0'));
  const Bytes foreign = clip_marker_content(stranger, second + ".pin");
  test::write_file(folder_.clips / (second + ".pin"), std::string(foreign.begin(), foreign.end()));
  auto polled = sync_backend_poll(b_, clock_).value();
  EXPECT_TRUE(polled.deletions.empty());
  EXPECT_TRUE(polled.pin_changes.empty());
  std::sort(polled.ignored_markers.begin(), polled.ignored_markers.end());
  EXPECT_EQ(polled.ignored_markers, (std::vector<std::string>{first + ".del", second + ".del", second + ".pin"}));
  EXPECT_TRUE(sync_backend_poll(b_, clock_).value().ignored_markers.empty());  // named once
  // A marker authenticates only the file name it was made for.
  const Bytes for_second = clip_marker_content(keys_, second + ".del");
  EXPECT_FALSE(clip_marker_authentic(keys_, first + ".del", for_second));
  EXPECT_TRUE(clip_marker_authentic(keys_, second + ".del", for_second));

  // A member's deletion over the planted marker, and a pin, reach B.
  ASSERT_TRUE(sync_delete_marker_write(*a_.backend, a_.keys, first).ok());
  ASSERT_TRUE(sync_delete_marker_apply(a_, first).ok());
  EXPECT_TRUE(
      clip_marker_authentic(keys_, first + ".del", to_bytes(test::read_file(folder_.clips / (first + ".del")))));
  auto pinned = sync_backend_pin_marker(a_, second, true);
  ASSERT_TRUE(pinned.has_value());
  ASSERT_TRUE(pinned->store.ok());
  ASSERT_TRUE(pinned->marker(*a_.backend).ok());
  for (int i = 0; i < 200 && b_.unauthenticated_markers.contains(first + ".del"); ++i)
    ASSERT_TRUE(sync_backend_poll(b_, clock_).ok());  // the re-read of a marker judged before
  EXPECT_TRUE(b_.deleted_names.contains(first));
  EXPECT_TRUE(b_.remote_pin_names.contains(second));
}

// One bad clip-named file never stops the poll: it is named once and the rest still arrive.
TEST_F(BackendPollTest, AnOversizedOrMisnamedFileIsSkippedOnceAndTheRestArrive) {
  const std::string huge = "1700000000001-0c0c0c0c-0005.kst";
  {
    // A header that fits its name, so that the body's size is what judges it.
    std::ofstream f(folder_.clips / huge, std::ios::binary);
    f << header_line_for(huge);
    f.seekp((std::int64_t{2} << 30) - 1);
    f.put('\0');
  }
  const std::string real = commit(a_, "a real clip");
  const std::string misnamed = "1600000000000-" + kDevA + "-0042.kst";
  std::filesystem::copy_file(folder_.clips / real, folder_.clips / misnamed);
  const std::string after = commit(a_, "and another");

  auto polled = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(polled.ok()) << polled.error().to_string();
  ASSERT_EQ(polled.value().clips.size(), 2u);
  EXPECT_EQ(polled.value().clips[1].name, after);
  auto skipped = polled.value().skipped_files;
  std::sort(skipped.begin(), skipped.end());
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].first, misnamed);
  EXPECT_EQ(skipped[0].second, "its header does not match its name");
  EXPECT_EQ(skipped[1].first, huge);
  EXPECT_NE(skipped[1].second.find("2147483648"), std::string::npos) << skipped[1].second;
  EXPECT_EQ(polled.value().mismatched_names, 1u);
  // Judged once: the next poll reads neither again.
  auto next = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.value().skipped_files.empty());
  EXPECT_EQ(next.value().mismatched_names, 0u);
}

// Over a real WebDAV server, through a proxy that counts what the server sends: a file whose header
// is not the one its name promises, or that has no header line, costs the short read of its head
// however large it is; a clip longer than its head arrives by a second, whole read.
TEST_F(BackendPollTest, OverWebdavAFileIsJudgedByItsHeadBeforeItsBodyIsFetched) {
  std::string why;
  test::ProxiedDav dav = test::proxied_dav_start(&why);
  if (!dav.server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(dav.proxy) << why;
  const auto& server = dav.server;
  const auto& proxy = dav.proxy;
  const std::string url = server->dav_url() + "/kst";
  const std::string proxied = dav.url();
  SyncEngine a = make(
      kDevA, "wa",
      std::make_shared<storage::WebdavBackend>(storage::webdav_client_new(url, server->user(), server->password())));
  SyncEngine b = make(kDevB, "wb",
                      std::make_shared<storage::WebdavBackend>(
                          storage::webdav_client_new(proxied, server->user(), server->password())));

  std::string long_text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 300'000; ++i) long_text.push_back(static_cast<char>('a' + (x = x * 1103515245 + 12345) % 26));
  const std::string long_clip = commit(a, long_text);
  const auto clips = dav.clips();
  ASSERT_GT(std::filesystem::file_size(clips / long_clip), storage::kClipHeadReadBytes);
  constexpr std::int64_t kPadded = 32 << 20;
  const std::string misnamed = "1600000000000-" + kDevA + "-0042.kst";
  std::filesystem::copy_file(clips / long_clip, clips / misnamed);
  std::filesystem::resize_file(clips / misnamed, kPadded);
  const std::string headless = "1700000000002-0c0c0c0c-0006.kst";
  std::ofstream(clips / headless).put('?');
  std::filesystem::resize_file(clips / headless, kPadded);

  auto polled = sync_backend_poll(b, clock_);
  ASSERT_TRUE(polled.ok()) << polled.error().to_string();
  ASSERT_EQ(polled.value().clips.size(), 1u);
  EXPECT_EQ(polled.value().clips[0].name, long_clip);
  EXPECT_EQ(std::string(polled.value().clips[0].payload.begin(), polled.value().clips[0].payload.end()), long_text);
  auto skipped = polled.value().skipped_files;
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {misnamed, "its header does not match its name"},
                         {headless, "it has no header line in its first 4096 bytes"}}));
  // The long clip once and the two heads, not the 64 MiB.
  EXPECT_LT(proxy->bytes_down(), std::uint64_t{2} << 20);
  auto next = sync_backend_poll(b, clock_);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.value().skipped_files.empty());
  EXPECT_LT(proxy->bytes_down(), std::uint64_t{2} << 20);
}

// A clip file that cannot be opened (sealed under another key, cut short, garbage) is named by the
// poll that first meets it, and not again by the next.
TEST_F(BackendPollTest, AFileThatCannotBeOpenedIsNamedOnce) {
  crypto::Key32 other;
  std::fill(std::begin(other.bytes), std::end(other.bytes), std::uint8_t{9});
  const auto seal = [](crypto::KeyView key, const std::string& name) {
    const auto n = format::clip_file_name_parse(name).value();
    const format::ClipSealParams p{n.device_id, n.created_at, 1, "text/plain"};
    return format::clip_file_seal(key, p, "01890000-0000-7000-8000-000000000000", as_bytes("some text"),
                                  crypto::Nonce24{});
  };
  const auto put = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(folder_.clips / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const std::string wrong_key = "1700000000001-0c0c0c0c-0001.kst";
  const std::string cut = "1700000000002-0c0c0c0c-0002.kst";
  const std::string garbage = "1700000000003-0c0c0c0c-0003.kst";
  put(wrong_key, seal(crypto::key_view(other), wrong_key));
  Bytes short_one = seal(crypto::key_view(keys_.current), cut);
  short_one.resize(header_line_for(cut).size() + 4);
  put(cut, short_one);
  put(garbage, to_bytes("not a header\n" + std::string(40, 'x')));

  auto first = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  std::vector<std::string> named;
  for (const auto& [name, why] : first.value().unopened_files) named.push_back(name);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{wrong_key, cut, garbage}));
  auto second = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.value().unopened_files.empty());
}

// A clip sealed under a key epoch above the engine's tells the poll the vault was rekeyed
// elsewhere; one under the engine's own epoch that does not open tells nothing of the kind.
TEST_F(BackendPollTest, AClipUnderANewerKeyEpochIsReported) {
  crypto::Key32 rotated;
  std::fill(std::begin(rotated.bytes), std::end(rotated.bytes), std::uint8_t{9});
  const auto put = [&](const std::string& name, std::uint32_t epoch) {
    const auto n = format::clip_file_name_parse(name).value();
    const format::ClipSealParams p{n.device_id, n.created_at, 1, "text/plain", false, epoch};
    const Bytes bytes = format::clip_file_seal(crypto::key_view(rotated), p, "01890000-0000-7000-8000-000000000000",
                                               as_bytes("after the rekey"), crypto::Nonce24{});
    std::ofstream(folder_.clips / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  put("1700000000001-0c0c0c0c-0001.kst", 0);
  auto same = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(same.ok()) << same.error().to_string();
  EXPECT_EQ(same.value().newer_key_epoch, 0u);
  EXPECT_EQ(same.value().unopened_files.size(), 1u);

  put("1700000000002-0c0c0c0c-0002.kst", 3);
  put("1700000000003-0c0c0c0c-0003.kst", 2);
  auto newer = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(newer.ok()) << newer.error().to_string();
  EXPECT_EQ(newer.value().newer_key_epoch, 3u);
  EXPECT_TRUE(newer.value().clips.empty());
}

TEST_F(BackendPollTest, AWatermarkJumpOverAMillionIsNotBelieved) {
  for (std::uint64_t mark : {std::uint64_t{1'000'001}, std::uint64_t{1'000'000}}) {
    SyncEngine fresh = make(kDevB, mark == 1'000'001 ? "c" : "d");
    ASSERT_TRUE(storage::storage_put_device_file(*fresh.backend, kDevA, signed_watermark(kDevA, mark)).ok());
    ASSERT_TRUE(sync_backend_poll(fresh, clock_).ok());
    EXPECT_EQ(store::version_vector_contiguous(fresh.remote_vv, kDevA), mark == 1'000'001 ? 0u : mark) << mark;
  }
  // A file signed under another key is skipped.
  crypto::Key32 other;
  std::fill(std::begin(other.bytes), std::end(other.bytes), std::uint8_t{9});
  auto forged = format::watermark_sign(crypto::key_view(other), "0c0c0c0c", 5, {}, 1, std::nullopt).value();
  ASSERT_TRUE(storage::storage_put_device_file(*b_.backend, "0c0c0c0c", forged).ok());
  ASSERT_TRUE(sync_backend_poll(b_, clock_).ok());
  EXPECT_FALSE(b_.remote_vv.contains("0c0c0c0c"));
}

// An idle poll writes nothing: the own watermark is signed again only when what it says changed,
// when it is gone from the location, or when it is ten minutes old.
TEST_F(BackendPollTest, AnUnchangedOwnWatermarkIsNotWrittenAgain) {
  const auto own_file = folder_.vv / (kDevA + ".vv");
  const auto standing = [&] {
    std::ifstream in(own_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  commit(a_, "first");
  ASSERT_TRUE(sync_backend_poll(a_, clock_).ok());
  const std::string first = standing();
  ASSERT_FALSE(first.empty());
  clock_.advance(std::chrono::seconds(2));
  ASSERT_TRUE(sync_backend_poll(a_, clock_).ok());
  EXPECT_EQ(standing(), first) << "nothing changed: not written";

  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a new clip", [&] { commit(a_, "second"); }},
      {"the file removed", [&] { std::filesystem::remove(own_file); }},
      {"another vault key published", [&] { a_.vault_pub = "pub"; }},
      {"ten minutes passed", [&] { clock_.advance(std::chrono::milliseconds(kOwnWatermarkRefreshMs)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = standing();
    clock_.advance(std::chrono::seconds(2));
    c.change();
    ASSERT_TRUE(sync_backend_poll(a_, clock_).ok());
    const std::string after = standing();
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    clock_.advance(std::chrono::seconds(2));
    ASSERT_TRUE(sync_backend_poll(a_, clock_).ok());
    EXPECT_EQ(standing(), after);
  }
}

TEST_F(BackendPollTest, PausedEngineTouchesNothing) {
  commit(a_, "x");
  b_.limits.paused = true;
  auto r = sync_backend_poll(b_, clock_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().clips.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.vv / (kDevB + ".vv")));
}

TEST_F(BackendPollTest, AFileThatNeverMaterializesIsRetriedOnScheduleAndGivenUp) {
  const std::string name = "1700000000000-0b0b0b0b-00aa.kst";
  // A clip file that never becomes readable: each read answers Truncated.
  auto backend = std::make_shared<test::TestSyncBackend>();
  backend->clips[name] = Bytes{'{', 'x'};
  SyncEngine e = sync_engine_new(backend, keys_, kDevA, EngineLimits{1 << 20, 100, false, false});
  std::vector<int> read_at;  // poll numbers (1-based) that read the file (its head, at least)
  std::uint32_t given_up = 0;
  const auto reads_of = [](const test::TestSyncBackend& b) { return b.reads + b.head_reads; };
  for (int poll = 1; poll <= 905; ++poll) {
    const int before = reads_of(*backend);
    auto r = sync_backend_poll(e, clock_);
    ASSERT_TRUE(r.ok());
    given_up += r.value().given_up;
    if (reads_of(*backend) > before) read_at.push_back(poll);
    if (r.value().given_up) {
      EXPECT_EQ(poll, 900);
    }
  }
  EXPECT_EQ(given_up, 1u);
  EXPECT_EQ(e.reliability->get(Reliability::kFolderClipGivenUp), 1u);
  EXPECT_TRUE(e.known_names.contains(name));
  // Polls 1..60 read; then the 75th, 90th, ... and the 900th, which gives up.
  ASSERT_GE(read_at.size(), 61u);
  EXPECT_EQ(read_at[59], 60);
  EXPECT_EQ(read_at[60], 75);
  EXPECT_EQ(read_at[61], 90);
  EXPECT_EQ(read_at.back(), 900);

  // Transient failures are not counted: never given up.
  auto busy = std::make_shared<test::TestSyncBackend>();
  busy->clips[name] = Bytes{'{', 'x'};
  busy->read_error = CoreError::from_io(io_failure(IoKind::kTimedOut, "timed out"));
  SyncEngine f = sync_engine_new(busy, keys_, kDevA, EngineLimits{1 << 20, 100, false, false});
  for (int poll = 0; poll < 1000; ++poll) ASSERT_EQ(sync_backend_poll(f, clock_).value().given_up, 0u);
  EXPECT_EQ(reads_of(*busy), 1000);
}

TEST(PollSchedule, ReadsAfterFailures) {
  const std::pair<std::uint32_t, bool> cases[] = {{0, true},  {59, true},  {60, false},  {73, false}, {74, true},
                                                  {89, true}, {88, false}, {898, false}, {899, true}};
  for (auto [attempts, reads] : cases) EXPECT_EQ(poll_reads_after_failures(attempts), reads) << attempts;
}

}  // namespace
}  // namespace kst::sync
