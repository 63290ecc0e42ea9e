#include "desktop/peerbook/peer_cache.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::peerbook {
namespace {

constexpr std::uint64_t kCacheNow = 1'765'900'000;
using std::chrono::seconds;

mesh::SocketAddress sock(const char* text) { return *mesh::parse_socket_address(text); }

struct CacheFile {
  test::TempDir dir;
  std::filesystem::path file = dir / "peers.json";
  ManualClock clock{static_cast<std::int64_t>(kCacheNow) * 1000};
  PeerCache cache{file, clock};

  bool exists() const { return std::filesystem::exists(file); }
  PeerBook on_disk() const { return peer_book_load(file, clock); }
  void store(const PeerBook& book) const { ASSERT_TRUE(peer_book_write(file, book).ok()); }
  void advance(seconds s) { clock.advance(s); }
};

TEST(PeerCache, ANewAddressWritesAtOnceARepeatedSuccessAtMostOnceAMinute) {
  CacheFile f;
  f.cache.touch("aaaaaaaa");  // first use: nothing to read, nothing written
  EXPECT_FALSE(f.exists());
  f.cache.record_success("aaaaaaaa", "Desk", sock("192.168.1.4:41952"), AddressSource::kMdns);
  ASSERT_TRUE(f.exists());
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa"),
            (PeerRecord{"Desk", {{"192.168.1.4:41952", kCacheNow, AddressSource::kMdns, 1}}, kCacheNow}));

  f.advance(seconds(30));
  f.cache.record_success("aaaaaaaa", "Desk 2", sock("192.168.1.4:41952"), AddressSource::kManual);
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").addresses[0].successes, 1u);  // debounced
  f.advance(seconds(30));
  f.cache.record_success("aaaaaaaa", "Desk 3", sock("192.168.1.4:41952"), AddressSource::kManual);
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa"),
            (PeerRecord{"Desk 3", {{"192.168.1.4:41952", kCacheNow + 60, AddressSource::kManual, 3}}, kCacheNow + 60}));
  EXPECT_EQ(f.cache.snapshot(), (std::map<std::string, std::uint64_t>{{"aaaaaaaa", (kCacheNow + 60) * 1000}}));
}

TEST(PeerCache, AnUnusableAddressChangesNothingButMayCarryAnEarlierChange) {
  CacheFile f;
  f.cache.record_success("aaaaaaaa", "Desk", sock("10.0.0.1:41952"), AddressSource::kMdns);
  f.advance(seconds(5));
  f.cache.record_success("aaaaaaaa", "Desk", sock("10.0.0.1:41952"), AddressSource::kMdns);  // kept in memory
  f.cache.record_success("bbbbbbbb", "Other", sock("10.0.0.2:0"), AddressSource::kMdns);
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").addresses[0].successes, 1u);
  f.advance(seconds(60));
  f.cache.record_success("bbbbbbbb", "Other", sock("127.0.0.1:41952"), AddressSource::kMdns);
  const PeerBook disk = f.on_disk();
  EXPECT_FALSE(disk.peers.contains("bbbbbbbb"));
  EXPECT_EQ(disk.peers.at("aaaaaaaa").addresses[0].successes, 2u);
}

TEST(PeerCache, ASuccessKeepsFourNewestFirstAndMendsFutureTimes) {
  CacheFile f;
  PeerBook book;
  PeerRecord six{"Six", {}, kCacheNow};
  for (std::uint64_t i = 1; i <= 6; ++i)
    six.addresses.push_back({"10.0.0." + std::to_string(i) + ":41952", kCacheNow - 100 * i, AddressSource::kMdns, i});
  six.addresses[5].last_ok = kCacheNow + 1000;  // written by a clock that ran ahead
  book.peers["cccccccc"] = six;
  f.store(book);
  EXPECT_EQ(f.cache.snapshot().size(), 1u);
  EXPECT_EQ(f.on_disk().peers.at("cccccccc").addresses.size(), 6u);  // loading alone cuts nothing

  f.advance(seconds(10));
  f.cache.record_success("cccccccc", "Six", sock("10.0.0.3:41952"), AddressSource::kManual);
  const auto kept = f.on_disk().peers.at("cccccccc").addresses;
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], (Address{"10.0.0.3:41952", kCacheNow + 10, AddressSource::kManual, 4}));
  EXPECT_EQ(kept[1].addr, "10.0.0.6:41952");  // mended to the time of the success, after the success itself
  EXPECT_EQ(kept[1].last_ok, kCacheNow + 10);
  EXPECT_EQ(kept[2].addr, "10.0.0.1:41952");
  EXPECT_EQ(kept[3].addr, "10.0.0.2:41952");
}

TEST(PeerCache, ATouchWritesOnlyWhatChangedAndOnlyWhenAMinuteHasPassed) {
  CacheFile f;
  f.cache.record_success("aaaaaaaa", "Desk", sock("10.0.0.1:41952"), AddressSource::kMdns);
  f.advance(seconds(10));
  f.cache.touch("aaaaaaaa");
  f.cache.touch("ffffffff");  // unknown
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").last_evidence, kCacheNow);
  EXPECT_EQ(f.cache.snapshot().at("aaaaaaaa"), (kCacheNow + 10) * 1000);
  f.advance(seconds(50));
  f.cache.touch("aaaaaaaa");
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").last_evidence, kCacheNow + 60);
  EXPECT_FALSE(f.on_disk().peers.contains("ffffffff"));
}

TEST(PeerCache, RemovalsWriteAtOnce) {
  CacheFile f;
  f.cache.record_success("aaaaaaaa", "A", sock("10.0.0.1:41952"), AddressSource::kMdns);
  f.cache.record_success("aaaaaaaa", "A", sock("[fd00::1]:41952"), AddressSource::kMdns);
  f.cache.record_success("bbbbbbbb", "B", sock("10.0.0.2:41952"), AddressSource::kMdns);
  f.cache.forget_address("aaaaaaaa", sock("[fd00:0::1]:41952"));
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").addresses.size(), 1u);
  f.cache.remove("bbbbbbbb");
  EXPECT_FALSE(f.on_disk().peers.contains("bbbbbbbb"));
}

TEST(PeerCache, ClearDeletesTheFileAndSucceedsWithoutOne) {
  CacheFile f;
  EXPECT_TRUE(f.cache.clear().ok());
  f.cache.record_success("aaaaaaaa", "A", sock("10.0.0.1:41952"), AddressSource::kMdns);
  ASSERT_TRUE(f.exists());
  EXPECT_TRUE(f.cache.clear().ok());
  EXPECT_FALSE(f.exists());
  EXPECT_TRUE(f.cache.snapshot().empty());
  // The cleared cache is not read again from a file another writer left.
  f.store(PeerBook{1, {{"bbbbbbbb", PeerRecord{"B", {{"10.0.0.2:1", kCacheNow, {}, 1}}, kCacheNow}}}});
  EXPECT_TRUE(f.cache.snapshot().empty());
}

TEST(PeerCache, SnapshotSaturatesAndAPeerWithoutAddressesGoesAtTheNextFullWrite) {
  CacheFile f;
  PeerBook book;
  book.peers["aaaaaaaa"] = PeerRecord{"far", {{"10.0.0.1:1", kCacheNow, {}, 1}}, std::uint64_t{1} << 63};
  book.peers["bbbbbbbb"] = PeerRecord{"edge", {}, kCacheNow - kPeerSweepSecs};
  f.store(book);
  const auto snap = f.cache.snapshot();
  EXPECT_EQ(snap.at("aaaaaaaa"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(snap.contains("bbbbbbbb"));  // exactly 7 days: kept
  f.advance(seconds(1));
  f.cache.record_success("cccccccc", "C", sock("10.0.0.3:1"), AddressSource::kMdns);
  EXPECT_FALSE(f.on_disk().peers.contains("bbbbbbbb"));
  EXPECT_FALSE(f.cache.snapshot().contains("bbbbbbbb"));
}

// A mesh start cuts the cache's own copy: the file is written once with the cut, seeds the
// dialer, and no later write of the cache brings a peer it cut back.
TEST(PeerCache, AMeshStartCutsTheOneCopyAndNoLaterWriteUndoesIt) {
  CacheFile f;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  PeerBook book;
  book.peers["aaaaaaaa"] = PeerRecord{
      "Member",
      {{"10.0.0.1:41952", kCacheNow - 10, {}, 1}, {"10.0.0.2:41952", kCacheNow - kAddressStaleSecs - 1, {}, 1}},
      kCacheNow};
  book.peers["bbbbbbbb"] = PeerRecord{"Gone", {{"10.0.0.3:41952", kCacheNow, {}, 1}}, kCacheNow};
  f.store(book);
  f.cache.touch("bbbbbbbb");  // the cache read the book before the start
  const auto seeds = f.cache.engine_start({"aaaaaaaa"});
  EXPECT_EQ(seeds, (std::vector<PeerDialSeed>{{"aaaaaaaa", "Member", {sock("10.0.0.1:41952")}}}));
  ASSERT_EQ(f.on_disk().peers.size(), 1u);
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").addresses.size(), 1u);

  // Nothing to cut: the file is not written again.
  std::filesystem::last_write_time(f.file, std::filesystem::file_time_type{});
  EXPECT_EQ(f.cache.engine_start({"aaaaaaaa"}), seeds);
  EXPECT_EQ(std::filesystem::last_write_time(f.file), std::filesystem::file_time_type{});

  f.cache.record_success("aaaaaaaa", "Member", sock("10.0.0.9:41952"), AddressSource::kMdns);
  EXPECT_EQ(f.on_disk().peers.count("bbbbbbbb"), 0u);
  EXPECT_EQ(f.on_disk().peers.at("aaaaaaaa").addresses.size(), 2u);
  EXPECT_FALSE(log->contains("could not prune"));
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst::desktop::peerbook
