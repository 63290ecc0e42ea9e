// Three kestralon programs, each in a network namespace of its own with its own X server, Secret
// Service and multicast DNS responder, members of one vault with no sync location between them
// ("lan_only", tests/support/lan_ns_mesh): what is copied on one is on the others' clipboards,
// carried by the LAN alone; a deletion, one or a batch, reaches the others' histories; a device that
// was stopped or cut off catches up when it is back, with nothing lost and nothing twice; a member's
// clip numbered far ahead of its others costs the rest nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/clip/png.hpp"
#include "core/format/clip_file.hpp"
#include "core/store/clip_store.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"
#include "tests/support/test_images.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy reaches the other devices' clipboards within this; a device that was away or cut off
// catches up within the sweep, the dialer's back-off (up to 60 s after a few failures) and a push.
constexpr auto kOnClipboard = 3s;
// A peer that another worker (a catch-up) is serving gets a copy once that worker ends.
constexpr auto kBusyPeer = 20s;
constexpr auto kCaughtUp = 120s;

class LanClipsNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 3, .driven = 0});  // A's page deletes
  }

  // The clip `from` wrote last, once it has written `count` of its own.
  static std::string nth_own_clip(const LanNsDevice& from, std::size_t count) {
    std::vector<std::string> names;
    if (!wait_until([&] { return (names = from.own_clips()).size() >= count; }, 10s)) return {};
    std::sort(names.begin(), names.end());
    return names.back();
  }
  // Each device's history holds the clip exactly once.
  bool everywhere_once(const std::string& name, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          for (int i = 0; i < mesh_->size(); ++i)
            if (mesh_->device(i).history_rows(name) != 1) return false;
          return true;
        },
        limit);
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
  LanNsDevice& c() { return mesh_->device(2); }
};

// A text, an image and a file list copied on A reach B and C, and none of them comes back as a
// new capture anywhere.
TEST_F(LanClipsNamespaces, EveryKindOfClipReachesBothPeersOnce) {
  ASSERT_TRUE(a().copy("UTF8_STRING", "grüße to B and C"));
  for (auto* d : {&b(), &c()})
    EXPECT_TRUE(wait_until([&] { return d->paste("UTF8_STRING") == "grüße to B and C"; }, kOnClipboard)) << logs();

  const clip::RgbaImage image = patterned_image(40, 30);
  auto png = clip::png_encode(image);
  ASSERT_TRUE(png.ok());
  ASSERT_TRUE(a().copy("image/png", std::string(png->begin(), png->end())));
  for (auto* d : {&b(), &c()}) {
    // A receiver may encode the pixels differently: the pixels must match.
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string pasted = d->paste("image/png");
          auto decoded =
              clip::png_decode_rgba(ByteView(reinterpret_cast<const std::uint8_t*>(pasted.data()), pasted.size()));
          return decoded.ok() && *decoded == image;
        },
        kOnClipboard))
        << d->name << "\n"
        << d->log_text();
  }

  const fs::path files = a().tmp / "to send";
  fs::create_directories(files);
  write_file(files / "report.pdf", std::string(3000, 'p'));
  write_file(files / "notes.txt", "a few notes\n");
  ASSERT_TRUE(a().copy("text/uri-list", "file://" + (files / "report.pdf").string() + "\r\nfile://" +
                                            (files / "notes.txt").string() + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return a().log_has("captured file selection clip"); }, kOnClipboard)) << a().log_text();
  const std::string file_set = nth_own_clip(a(), 3);
  ASSERT_FALSE(file_set.empty()) << a().log_text();
  EXPECT_TRUE(everywhere_once(file_set, 10s)) << logs();

  // Only A captured: one text of its own, nothing that came back from B or C.
  EXPECT_EQ(a().captured_texts(), 1u) << a().log_text();
  EXPECT_EQ(b().captured_texts(), 0u) << b().log_text();
  EXPECT_EQ(c().captured_texts(), 0u) << c().log_text();
  for (const auto& name : a().own_clips()) EXPECT_TRUE(everywhere_once(name, 10s)) << name << "\n" << logs();
}

// A deletes a clip everywhere from its page: it leaves B's and C's histories, and what their users
// still have on the clipboard stays there.
TEST_F(LanClipsNamespaces, ADeleteEverywhereOnALeavesTheOthersHistories) {
  ASSERT_TRUE(a().copy("UTF8_STRING", "soon gone everywhere"));
  const std::string name = nth_own_clip(a(), 1);
  ASSERT_FALSE(name.empty()) << a().log_text();
  ASSERT_TRUE(everywhere_once(name, 10s)) << logs();
  EXPECT_EQ(a().invoke("kst.invoke('get_history', {}).then((h) => kst.invoke('delete_history_item', {id: h.find((e) => "
                       "e.name === '" +
                       name + "').id})).then(() => 'deleted')"),
            "\"deleted\"")
      << a().log_text();
  EXPECT_TRUE(wait_until(
      [&] {
        for (int i = 0; i < mesh_->size(); ++i)
          if (mesh_->device(i).history_rows(name) != 0) return false;
        return true;
      },
      10s))
      << logs();
  for (auto* d : {&b(), &c()}) EXPECT_EQ(d->paste("UTF8_STRING"), "soon gone everywhere");
}

// A deletes two clips everywhere in one batch from its page while B is away: C's history follows
// at once, and A owes B the two deletions. C then restarts and A stops before B is back: B learns
// of them from C alone, whose marker table holds them again after its restart. Once A is back too,
// it delivers what it owed B, and the three histories are the same.
TEST_F(LanClipsNamespaces, ABatchDeletedWhileBIsAwayReachesEveryHistory) {
  std::vector<std::string> clips;
  for (const char* text : {"batch one", "batch two", "stays everywhere"}) {
    ASSERT_TRUE(a().copy("UTF8_STRING", text));
    clips.push_back(nth_own_clip(a(), clips.size() + 1));
    ASSERT_FALSE(clips.back().empty()) << a().log_text();
  }
  for (const auto& name : clips) ASSERT_TRUE(everywhere_once(name, kCaughtUp)) << name << "\n" << logs();
  const std::vector<std::string> gone{clips[0], clips[1]};
  const std::string& stays = clips[2];
  const auto rows_on = [&](const LanNsDevice& d, const std::vector<std::string>& names, int want) {
    for (const auto& n : names)
      if (d.history_rows(n) != want) return false;
    return true;
  };

  ASSERT_TRUE(b().stop()) << b().log_text();
  ASSERT_EQ(a().invoke("kst.invoke('dedupe_delete', {keys: ['" + gone[0] + "', '" + gone[1] +
                       "'], everywhere: true}).then((r) => r.deleted + '/' + r.failed)"),
            "\"2/0\"")
      << a().log_text();
  // Each wait below needs the one before it: the first that fails ends the test.
  ASSERT_TRUE(wait_until([&] { return rows_on(a(), gone, 0) && rows_on(c(), gone, 0); }, kCaughtUp)) << logs();
  ASSERT_TRUE(wait_until([&] { return a().owed_deletes(b().id) == 2; }, kCaughtUp)) << a().log_text();

  // The log goes on across starts: C's new loop has started when the line is there once more.
  const auto loop_starts = [&] {
    const std::string text = c().log_text();
    const std::string line = "sync loop started, device " + c().id;
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const std::size_t started_before = loop_starts();
  ASSERT_TRUE(c().stop()) << c().log_text();
  ASSERT_TRUE(c().start());
  ASSERT_TRUE(wait_until([&] { return loop_starts() > started_before; }, kCaughtUp)) << c().log_text();
  ASSERT_TRUE(a().stop()) << a().log_text();
  ASSERT_TRUE(b().start());
  ASSERT_TRUE(wait_until([&] { return rows_on(b(), gone, 0); }, kCaughtUp)) << logs();

  ASSERT_TRUE(a().start());
  EXPECT_TRUE(wait_until([&] { return a().owed_deletes(b().id) == 0; }, kCaughtUp)) << logs();
  for (int i = 0; i < mesh_->size(); ++i) {
    EXPECT_TRUE(rows_on(mesh_->device(i), gone, 0)) << mesh_->device(i).name << "\n" << logs();
  }
  EXPECT_TRUE(everywhere_once(stays, kCaughtUp)) << logs();
}

// A's own folder holds a copy of a clip B made while A was stopped, damaged so that it does not
// open: when A starts it asks its peers for a second copy, and the clip reaches its history once.
// (B may also push the clip to A meanwhile; the fetch is counted either way.)
TEST_F(LanClipsNamespaces, ACopyThatDoesNotOpenIsFetchedAgainFromAPeer) {
  ASSERT_TRUE(a().stop()) << a().log_text();
  ASSERT_TRUE(b().copy("UTF8_STRING", "fetched as a second copy"));
  const std::string name = nth_own_clip(b(), 1);
  ASSERT_FALSE(name.empty()) << b().log_text();
  ASSERT_TRUE(wait_until([&] { return c().history_rows(name) == 1; }, 10s)) << logs();
  std::string damaged = read_file(b().own_folder / "clips" / name);
  ASSERT_FALSE(damaged.empty());
  damaged.back() = static_cast<char>(damaged.back() ^ 0x5a);  // the body's tag no longer matches
  write_file(a().own_folder / "clips" / name, damaged);

  ASSERT_TRUE(a().start()) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return a().history_rows(name) == 1; }, kCaughtUp)) << logs();
  const auto fetched = [&] {
    return a().invoke(
        "kst.invoke('diagnostics', {}).then((d) => d.reliability.find((c) => c.name === "
        "'folder_clip_second_copy_fetched').value)");
  };
  EXPECT_TRUE(wait_until([&] { return fetched() == "1"; }, 10s)) << fetched() << "\n" << a().log_text();
  EXPECT_FALSE(a().log_has("no peer had a second copy of " + name)) << a().log_text();
}

// C stopped while A copies catches up when it starts again; the link between A and B down while
// both copy (C still reaches both at once) loses and doubles nothing once it is back.
TEST_F(LanClipsNamespaces, AwayAndCutOffDevicesCatchUpWithNothingLostOrTwice) {
  ASSERT_TRUE(c().stop()) << c().log_text();
  ASSERT_TRUE(a().copy("UTF8_STRING", "copied while C was away"));
  EXPECT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "copied while C was away"; }, kOnClipboard))
      << logs();
  const std::string while_away = nth_own_clip(a(), 1);
  ASSERT_FALSE(while_away.empty()) << a().log_text();
  ASSERT_TRUE(c().start());
  EXPECT_TRUE(wait_until([&] { return c().history_rows(while_away) == 1; }, kCaughtUp)) << logs();

  // The link between A and B alone goes down; each keeps its link to C.
  const auto& hosts = mesh_->hosts();
  ASSERT_TRUE(hosts.set_pair_link(a().host, b().host, false));
  ASSERT_TRUE(b().copy("UTF8_STRING", "copied on B while cut off from A"));
  // C came back a moment ago: the catch-up each of A and B runs with it holds C's claim for a few
  // sessions, and a copy waits for that worker to end before it goes to C.
  EXPECT_TRUE(wait_until([&] { return c().paste("UTF8_STRING") == "copied on B while cut off from A"; }, kBusyPeer))
      << logs();
  ASSERT_TRUE(a().copy("UTF8_STRING", "copied on A while cut off from B"));
  EXPECT_TRUE(wait_until([&] { return c().paste("UTF8_STRING") == "copied on A while cut off from B"; }, kBusyPeer))
      << logs();
  const std::string from_a = nth_own_clip(a(), 2);
  const std::string from_b = nth_own_clip(b(), 1);
  ASSERT_FALSE(from_a.empty());
  ASSERT_FALSE(from_b.empty());
  // Let A's push to B fail against the cut link before it comes back.
  ASSERT_TRUE(wait_until([&] { return a().log_has("lan: push to " + b().id + " at "); }, 10s)) << a().log_text();
  ASSERT_TRUE(hosts.set_pair_link(a().host, b().host, true));

  for (const auto& name : {while_away, from_a, from_b})
    EXPECT_TRUE(everywhere_once(name, kCaughtUp)) << name << "\n" << logs();
  EXPECT_EQ(a().captured_texts(), 2u) << a().log_text();
  EXPECT_EQ(b().captured_texts(), 1u) << b().log_text();
  EXPECT_EQ(c().captured_texts(), 0u) << c().log_text();
  // Every clip is known by one file each: none was written again under another name.
  EXPECT_EQ(a().own_clips().size(), 2u);
  EXPECT_EQ(b().own_clips().size(), 1u);
  EXPECT_TRUE(c().own_clips().empty());
}

// C's capture counter is far ahead of its clips (a peer's vector raised it, say, to 949,999), so
// its next clip carries sequence 950,000. Every device takes it; their clip stores stay as small as
// they were; and the version-vector exchange still works between every pair: each device's next
// copy is pushed and followed by the exchange on the same connection, and A, away meanwhile,
// catches up on C's and B's clips when it is back.
TEST_F(LanClipsNamespaces, AClipFarAheadFromAMemberLeavesTheExchangeWorking) {
  ASSERT_TRUE(c().copy("UTF8_STRING", "C before its jump"));
  const std::string before = nth_own_clip(c(), 1);
  ASSERT_FALSE(before.empty()) << c().log_text();
  ASSERT_TRUE(everywhere_once(before, kCaughtUp)) << logs();
  const auto store_bytes = [](const LanNsDevice& d) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(d.data_dir() / "clip-store", ec))
      if (f.is_regular_file(ec)) n += f.file_size(ec);
    return n;
  };

  ASSERT_TRUE(c().stop()) << c().log_text();
  {
    const crypto::Key32 key = store::clip_store_key(crypto::key_view(mesh_->vault_key()));
    auto store = store::clip_store_open_at(c().data_dir() / "clip-store", crypto::key_view(key), system_clock());
    ASSERT_TRUE(store.ok()) << store.error().message();
    ASSERT_TRUE(store::clip_store_raise_own_seq(*store, c().id, 949'999).ok());
  }
  std::vector<std::uintmax_t> sizes;
  for (int i = 0; i < mesh_->size(); ++i) sizes.push_back(store_bytes(mesh_->device(i)));
  ASSERT_TRUE(c().start()) << c().log_text();
  ASSERT_TRUE(c().copy("UTF8_STRING", "C far ahead"));
  const std::string far = nth_own_clip(c(), 2);
  ASSERT_FALSE(far.empty()) << c().log_text();
  const auto header = format::clip_file_parse_header(as_bytes(read_file(c().own_folder / "clips" / far)));
  ASSERT_TRUE(header.ok());
  ASSERT_EQ(header->header.seq, 950'000u);
  ASSERT_TRUE(everywhere_once(far, kCaughtUp)) << logs();
  for (int i = 0; i < mesh_->size(); ++i)
    EXPECT_LT(store_bytes(mesh_->device(i)), sizes[static_cast<std::size_t>(i)] + 8 * 1024) << mesh_->device(i).name;

  // From here every exchange carries the jump. Each copy goes to each peer with the catch-up after
  // it, also when another connection held that peer and the copy went out once it ended.
  for (int i = 0; i < mesh_->size(); ++i) {
    LanNsDevice& d = mesh_->device(i);
    const std::size_t mark = d.log_text().size();
    const std::size_t own = d.own_clips().size();
    ASSERT_TRUE(d.copy("UTF8_STRING", "after the jump, from " + d.name));
    ASSERT_FALSE(nth_own_clip(d, own + 1).empty()) << d.log_text();
    for (int j = 0; j < mesh_->size(); ++j) {
      if (j == i) continue;
      const std::string exchanged =
          "lan: reverse sync exchange with " + mesh_->device(j).id + " used the push connection";
      EXPECT_TRUE(wait_until([&] { return d.log_text().find(exchanged, mark) != std::string::npos; }, kBusyPeer))
          << d.name << " with " << mesh_->device(j).name << "\n"
          << d.log_text().substr(mark);
    }
  }

  ASSERT_TRUE(a().stop()) << a().log_text();
  const std::size_t c_own = c().own_clips().size(), b_own = b().own_clips().size();
  ASSERT_TRUE(c().copy("UTF8_STRING", "C while A was away"));
  const std::string c_away = nth_own_clip(c(), c_own + 1);
  ASSERT_TRUE(b().copy("UTF8_STRING", "B while A was away"));
  const std::string b_away = nth_own_clip(b(), b_own + 1);
  ASSERT_FALSE(c_away.empty() || b_away.empty()) << logs();
  ASSERT_TRUE(a().start()) << a().log_text();
  for (const auto& name : {c_away, b_away}) EXPECT_TRUE(everywhere_once(name, kCaughtUp)) << name << "\n" << logs();

  for (int i = 0; i < mesh_->size(); ++i) {
    const LanNsDevice& d = mesh_->device(i);
    EXPECT_FALSE(d.log_has("version vector frame too large")) << d.name << "\n" << d.log_text();
    EXPECT_FALSE(d.log_has("exceeds sanity bounds")) << d.name << "\n" << d.log_text();
    EXPECT_LT(store_bytes(d), sizes[static_cast<std::size_t>(i)] + 64 * 1024) << d.name;  // a few more clips
  }
}

}  // namespace
}  // namespace kst::test
