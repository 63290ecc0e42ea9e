#include "desktop/peerbook/peer_book.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::peerbook {
namespace {

constexpr std::uint64_t kBookNow = 1'765'800'000;

struct BookFile {
  test::TempDir dir;
  std::filesystem::path file = dir / "peers.json";
  ManualClock clock{static_cast<std::int64_t>(kBookNow) * 1000};
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ~BookFile() { set_log_sink(previous); }
};

std::string one_peer_file(const std::string& addresses, std::uint64_t last_evidence = kBookNow) {
  return R"({"version":1,"peers":{"aaaaaaaa":{"name":"Desk","addresses":[)" + addresses + R"(],"last_evidence":)" +
         std::to_string(last_evidence) + "}}}";
}
std::string addr_json(const std::string& addr, std::uint64_t last_ok = kBookNow) {
  return R"({"addr":")" + addr + R"(","last_ok":)" + std::to_string(last_ok) + "}";
}

TEST(PeerBookLoad, AnUnreadableFileIsAnEmptyBookAndIsLeftAlone) {
  BookFile f;
  EXPECT_EQ(peer_book_load(f.file, f.clock), PeerBook{});
  EXPECT_FALSE(std::filesystem::exists(f.file));
  EXPECT_EQ(peer_book_load(std::nullopt, f.clock), PeerBook{});
  for (const std::string& text : {
           std::string(R"({"version":2,"peers":{}})"),
           std::string(R"({"version":1,"peers":{"aaaaaaaa":{"addresses":[]}}})"),
           std::string(R"({"version":1,"version":1})"),
           std::string(R"({"peers":{}})"),
           std::string(R"({"version":1} x)"),
           std::string("not json"),
       }) {
    test::write_file(f.file, text);
    EXPECT_EQ(peer_book_load(f.file, f.clock), PeerBook{}) << text;
    EXPECT_EQ(test::read_file(f.file), text);
  }
  EXPECT_TRUE(f.log->lines().empty());
}

TEST(PeerBookLoad, DropsEachUnroutableAddressLogsItAndRewritesTheFile) {
  for (const char* bad : {"127.0.0.1:41952", "[::1]:41952", "0.0.0.0:41952", "192.168.1.5:0",
                          "[::ffff:127.0.0.1]:41952", "[::]:41952", "127.8.9.10:5"}) {
    BookFile f;
    test::write_file(f.file, one_peer_file(addr_json("192.168.1.9:41952") + "," + addr_json(bad)));
    const PeerBook book = peer_book_load(f.file, f.clock);
    ASSERT_EQ(book.peers.size(), 1u) << bad;
    ASSERT_EQ(book.peers.at("aaaaaaaa").addresses.size(), 1u) << bad;
    EXPECT_EQ(book.peers.at("aaaaaaaa").addresses[0].addr, "192.168.1.9:41952");
    EXPECT_EQ(f.log->lines(), std::vector<std::string>{"peerbook: dropped 1 non-routable address for aaaaaaaa"});
    EXPECT_EQ(test::read_file(f.file), peer_book_text(book)) << bad;
  }
}

TEST(PeerBookLoad, CountsSeveralDropsAndKeepsTextsThatAreNoSocketAddress) {
  BookFile f;
  const std::string text = one_peer_file(addr_json("fe80::1") + "," + addr_json("127.0.0.1:1") + "," +
                                         addr_json("[::1]:2") + "," + addr_json("[fe80::1]:41952"));
  test::write_file(f.file, text);
  const PeerBook book = peer_book_load(f.file, f.clock);
  const auto& kept = book.peers.at("aaaaaaaa").addresses;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].addr, "fe80::1");
  EXPECT_TRUE(f.log->contains("peerbook: dropped 2 non-routable addresses for aaaaaaaa"));
  // The dial list skips the text that does not parse.
  const auto seeds = peer_book_dial_list(book);
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].addresses,
            std::vector<kst::mesh::SocketAddress>{*kst::mesh::parse_socket_address("[fe80::1]:41952")});
}

TEST(PeerBookLoad, TheSweepAloneDoesNotRewriteAndSixAddressesStaySix) {
  BookFile f;
  std::string six;
  for (int i = 1; i <= 6; ++i) six += (i > 1 ? "," : "") + addr_json("10.0.0." + std::to_string(i) + ":41952");
  const std::string text = R"({"version":1,"peers":{"bbbbbbbb":{"name":"Old","last_evidence":)" +
                           std::to_string(kBookNow - kPeerSweepSecs - 1) +
                           R"(},"cccccccc":{"name":"Six","addresses":[)" + six + "]}}}";
  test::write_file(f.file, text);
  const PeerBook book = peer_book_load(f.file, f.clock);
  ASSERT_EQ(book.peers.size(), 1u);
  EXPECT_EQ(book.peers.at("cccccccc").addresses.size(), 6u);
  EXPECT_EQ(test::read_file(f.file), text);
}

TEST(PeerBookWrite, WritesTheFileFormatPrivatelyAndReadsItBack) {
  BookFile f;
  PeerBook book;
  book.peers["bbbbbbbb"] = PeerRecord{"B", {}, 7};
  book.peers["aaaaaaaa"] = PeerRecord{"A", {{"[fd00::1]:41952", 5, AddressSource::kManual, 2}}, 9};
  ASSERT_TRUE(peer_book_write(f.file, book).ok());
  EXPECT_EQ(test::read_file(f.file), R"({
  "version": 1,
  "peers": {
    "aaaaaaaa": {
      "name": "A",
      "addresses": [
        {
          "addr": "[fd00::1]:41952",
          "last_ok": 5,
          "source": "manual",
          "successes": 2
        }
      ],
      "last_evidence": 9
    },
    "bbbbbbbb": {
      "name": "B",
      "addresses": [],
      "last_evidence": 7
    }
  }
})");
  struct stat st {};
  ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  f.clock.set_wall_ms(10'000);  // B, without addresses, is 3 s old then: kept
  EXPECT_EQ(peer_book_load(f.file, f.clock), book);
  EXPECT_EQ(peer_book_text(PeerBook{}), "{\n  \"version\": 1,\n  \"peers\": {}\n}");
}

TEST(PeerBook, SweepAndStaleDropsKeepTheirBoundary) {
  PeerBook book;
  book.peers["aaaaaaaa"] = PeerRecord{"at", {}, kBookNow - kPeerSweepSecs};
  book.peers["bbbbbbbb"] = PeerRecord{"past", {}, kBookNow - kPeerSweepSecs - 1};
  book.peers["cccccccc"] = PeerRecord{"future", {}, kBookNow + 1};
  book.peers["dddddddd"] = PeerRecord{"old but addressed", {{"10.0.0.1:1", kBookNow, {}, 1}}, 0};
  EXPECT_TRUE(peer_book_sweep(book, kBookNow));
  EXPECT_EQ(book.peers.size(), 2u);
  EXPECT_TRUE(book.peers.contains("aaaaaaaa"));
  EXPECT_TRUE(book.peers.contains("dddddddd"));
  EXPECT_FALSE(peer_book_sweep(book, kBookNow));

  PeerBook stale;
  stale.peers["aaaaaaaa"] = PeerRecord{"a",
                                       {{"10.0.0.1:1", kBookNow - kAddressStaleSecs, {}, 1},
                                        {"10.0.0.2:1", kBookNow - kAddressStaleSecs - 1, {}, 1},
                                        {"10.0.0.3:1", kBookNow + 1, {}, 1},
                                        {"10.0.0.4:1", kBookNow, {}, 1}},
                                       kBookNow};
  stale.peers["bbbbbbbb"] = PeerRecord{"b", {{"10.0.0.5:1", 1, {}, 1}}, kBookNow - kPeerSweepSecs - 1};
  EXPECT_TRUE(peer_book_drop_stale(stale, kBookNow));
  ASSERT_EQ(stale.peers.size(), 1u);
  const auto& kept = stale.peers.at("aaaaaaaa").addresses;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].addr, "10.0.0.1:1");
  EXPECT_EQ(kept[1].addr, "10.0.0.4:1");
  EXPECT_FALSE(peer_book_drop_stale(stale, kBookNow));

  EXPECT_TRUE(peer_book_retain_ids(book, {"dddddddd"}));
  EXPECT_FALSE(peer_book_retain_ids(book, {"dddddddd"}));
  EXPECT_TRUE(peer_book_retain_ids(book, {}));
  EXPECT_TRUE(book.peers.empty());
}

TEST(PeerBook, DialListTakesParsedAddressesOnceInStoredOrder) {
  PeerBook book;
  book.peers["bbbbbbbb"] = PeerRecord{"B",
                                      {{"192.168.1.2:41952", 1, {}, 1},
                                       {"garbage", 1, {}, 1},
                                       {"[fe80::2]:7", 1, {}, 1},
                                       {"192.168.1.2:41952", 1, {}, 1}},
                                      1};
  book.peers["aaaaaaaa"] = PeerRecord{"A", {{"fe80::1", 1, {}, 1}}, 1};
  const auto seeds = peer_book_dial_list(book);
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].id, "bbbbbbbb");
  EXPECT_EQ(seeds[0].name, "B");
  EXPECT_EQ(seeds[0].addresses,
            (std::vector<kst::mesh::SocketAddress>{*kst::mesh::parse_socket_address("192.168.1.2:41952"),
                                                   *kst::mesh::parse_socket_address("[fe80::2]:7")}));
}

TEST(PeerBook, UsableAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.5:41952", true},
      {"10.1.2.3:1", true},
      {"8.8.8.8:53", true},
      {"169.254.0.1:41952", true},
      {"[fe80::1]:41952", true},
      {"[2001:db8::1]:1", true},
      {"[::2]:1", true},
      {"[::ffff:10.0.0.1]:41952", true},
      {"0.0.0.0:41952", false},
      {"127.0.0.1:41952", false},
      {"127.255.0.1:1", false},
      {"192.168.1.5:0", false},
      {"[::]:41952", false},
      {"[::1]:41952", false},
      {"[::ffff:127.0.0.1]:1", false},
      {"[::ffff:0.0.0.0]:1", false},
      {"[fe80::1]:0", false},
  };
  for (const auto& [text, usable] : cases) {
    auto addr = mesh::parse_socket_address(text);
    ASSERT_TRUE(addr) << text;
    EXPECT_EQ(peer_addr_is_usable(*addr), usable) << text;
  }
  EXPECT_EQ(unix_now_secs(ManualClock(-5)), 0u);
  EXPECT_EQ(unix_now_secs(ManualClock(1'999)), 1u);
}

}  // namespace
}  // namespace kst::desktop::peerbook
