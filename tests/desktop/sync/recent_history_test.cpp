#include "desktop/sync/recent_history.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/base/encoding.hpp"
#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/sync/search_filter.hpp"
#include "core/sync/search_text.hpp"

namespace kst::desktop::sync {
namespace {

ByteView recent_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

struct RecordingWeb final : RecentWebEvents {
  bool running() override { return on; }
  void added(history::WebClipItem item) override { events.push_back("added " + item.id + " " + item.preview); }
  void removed(const std::string& name) override { events.push_back("removed " + name); }
  void pinned(const std::string& name, bool p) override { events.push_back("pinned " + name + (p ? " 1" : " 0")); }
  bool on = true;
  std::vector<std::string> events;
};

class RecentHistoryTest : public testing::Test {
 protected:
  void push(std::string name, std::string_view text, bool pinned = false, std::string mime = "text/plain",
            std::size_t limit = 100) {
    recent_history_push(
        shared,
        RecentClip{std::move(name), "0a1b2c3d", std::move(mime), ++ts, std::string(text), true, std::nullopt, pinned},
        recent_bytes(text), limit, web.get());
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : list.snapshot()) out.push_back(e.name + (e.pinned ? "*" : ""));
    return out;
  }

  history::HistoryShared shared;
  std::shared_ptr<RecordingWeb> web = std::make_shared<RecordingWeb>();
  SharedRecentHistory list{shared, web};
  std::uint64_t ts = 0;
};

TEST_F(RecentHistoryTest, EqualContentMergesAtTheFrontAndKeepsItsPin) {
  push("a", "hello");
  push("b", "other");
  const auto first_id = list.snapshot().back().id;
  push("c", "hello");  // the same text received again
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b"}));
  EXPECT_GT(list.snapshot().front().id, first_id);
  EXPECT_EQ(list.snapshot().front().ts, 3u);
  list.set_pinned("c", true);
  push("d", "hello");
  EXPECT_EQ(names(), (std::vector<std::string>{"d*", "b"}));
  push("", "hello");  // no stored clip: takes the name of the entry it replaces, never announced
  EXPECT_EQ(names(), (std::vector<std::string>{"d*", "b"}));
  push("e", "hello", false, "text/html");  // same bytes, another type: another entry
  EXPECT_EQ(names(), (std::vector<std::string>{"e", "d*", "b"}));
  EXPECT_EQ(list.name_for_content("text/plain", crypto::core_sha256(recent_bytes("hello"))), "d");
  EXPECT_EQ(web->events, (std::vector<std::string>{"added a hello", "added b other", "added c hello", "pinned c 1",
                                                   "added d hello", "added d hello", "added e hello"}));
}

TEST_F(RecentHistoryTest, LimitCountsUnpinnedOnly) {
  push("p1", "1", true);
  push("p2", "2", true);
  for (int i = 0; i < 5; ++i) push("u" + std::to_string(i), "u" + std::to_string(i), false, "text/plain", 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"u4", "u3", "u2", "p2*", "p1*"}));
  web->events.clear();
  const auto changes = list.changes();
  list.remove({"nothing", "here"});  // a limits pass that removed nothing tells nobody
  EXPECT_EQ(list.changes(), changes);
  list.remove({"gone"});  // a deletion is told whatever the list held
  list.remove({"u3", "p1"});
  EXPECT_EQ(names(), (std::vector<std::string>{"u4", "u2", "p2*"}));
  EXPECT_EQ(web->events, (std::vector<std::string>{"removed gone", "removed u3", "removed p1"}));
  EXPECT_EQ(list.changes(), changes + 2);
}

TEST_F(RecentHistoryTest, ThumbnailsOnlyForDecodablePngAndTheReceivedHook) {
  clip::RgbaImage img{300, 150, Bytes(300 * 150 * 4, 0x80)};
  const Bytes png = clip::png_encode(img).value();
  list.push(RecentClip{"img", "d", "image/png", 1, "label", true, std::nullopt, false}, png, 10);
  list.push(RecentClip{"bad", "d", "image/png", 2, "label", true, std::nullopt, false}, Bytes{1, 2, 3}, 10);
  const auto s = list.snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].thumb, std::nullopt);
  ASSERT_TRUE(s[1].thumb);
  const auto thumb = clip::png_decode_rgba(base64_decode(*s[1].thumb).value()).value();
  EXPECT_EQ(thumb.width, 128u);
  EXPECT_EQ(thumb.height, 64u);

  int calls = 0;
  *shared.received_clip_callback.lock() = [&] { ++calls; };
  list.received_clip();
  EXPECT_EQ(calls, 1);
}

// Every entry the list takes carries the search's filter of its whole text and its preview, so a
// search opens none of the clips that cannot hold the needle.
TEST_F(RecentHistoryTest, EntriesCarryTheSearchFilterOfTextAndPreview) {
  recent_history_push(shared, RecentClip{"a", "0a1b2c3d", "text/plain", 1, "Short label", true, std::nullopt, false},
                      recent_bytes("A long text whose END only the full text has"), 100, nullptr);
  const auto entries = list.snapshot();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].search_filter);
  const auto holds = [&](std::string_view needle) {
    return kst::sync::search_filter_may_hold(*entries[0].search_filter,
                                             *kst::sync::search_filter_of_needle(kst::sync::search_needle(needle)));
  };
  EXPECT_TRUE(holds("only the full"));
  EXPECT_TRUE(holds("end"));
  EXPECT_TRUE(holds("short label"));
  EXPECT_FALSE(holds("zebra"));
}

// What the list keeps of its entries' texts follows every change of the list, through the loop's
// own operations: after each step the kept texts are each the entry's own clip as the search
// compares it, counted once, within the budget, and held by the newest entries that can keep one.
TEST(RecentHistoryTexts, KeptTextsFollowTheListThroughEveryChange) {
  constexpr std::size_t kBig = history::kRecentTextMax;
  struct Step {
    char op;  // 'p' push, 'r' remove, 'c' clear, 'P' pin, 'f' push `size` clips of kBig bytes
    std::string name;
    std::string text;  // the payload; "#n" for n bytes
    std::size_t size = 0;
    std::string mime = "text/plain";
    std::size_t limit = 1000;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> kept;  // the entries with a text, newest first; "*n": the newest n fills
  };
  const std::vector<Case> cases = {
      {"a push keeps the lowered text", {{'p', "a", "Hello WORLD"}}, {"a"}},
      {"an image, an over-long text and an unnamed clip keep none",
       {{'p', "a", "\x89PNG", 0, "image/png"}, {'p', "b", "#65537"}, {'p', "", "no name"}},
       {}},
      {"a deletion takes its text", {{'p', "a", "one"}, {'p', "b", "two"}, {'r', "a"}}, {"b"}},
      {"equal content merges into the newer entry", {{'p', "a", "same"}, {'p', "b", "same"}}, {"b"}},
      {"the same name again takes the new text", {{'p', "a", "one"}, {'p', "a", "Two"}}, {"a"}},
      {"the limit takes the oldest with their texts",
       {{'p', "a", "one"}, {'p', "b", "two"}, {'p', "c", "three", 0, "text/plain", 2}},
       {"c", "b"}},
      {"a pin keeps the text", {{'p', "a", "one"}, {'P', "a"}, {'p', "b", "two"}}, {"b", "a"}},
      {"a clear takes every text", {{'p', "a", "one"}, {'p', "b", "two"}, {'c'}}, {}},
      {"over the budget the oldest texts go first", {{'p', "old", "first"}, {'f', "", "", 100}}, {"*95"}},
      {"deletions at both ends of the kept texts, then more pushes",
       {{'f', "", "", 100}, {'r', "f5"}, {'r', "f99"}, {'p', "x", "new"}, {'f', "g", "", 3}},
       {"g2", "g1", "g0", "x", "f98", "*91"}},
  };
  for (const auto& c : cases) {
    history::HistoryShared shared;
    SharedRecentHistory list(shared);
    std::map<std::string, std::string> payloads;
    std::uint64_t ts = 0;
    const auto push = [&](const std::string& name, const std::string& payload, const std::string& mime,
                          std::size_t limit) {
      payloads[name] = payload;
      list.push(RecentClip{name, "0a1b2c3d", mime, ++ts, payload.substr(0, 20)}, recent_bytes(payload), limit);
    };
    for (const auto& step : c.steps) {
      switch (step.op) {
        case 'p': {
          std::string text = step.text;
          if (text.starts_with("#")) text = std::string(std::stoul(text.substr(1)), 'q');
          push(step.name, text, step.mime, step.limit);
          break;
        }
        case 'f':
          for (std::size_t i = 0; i < step.size; ++i) {
            const std::string name = (step.name.empty() ? "f" : step.name) + std::to_string(i);
            push(name, name + std::string(kBig - name.size(), 'x'), "text/plain", 1000);
          }
          break;
        case 'r':
          list.remove({step.name});
          break;
        case 'c':
          list.clear();
          break;
        case 'P':
          list.set_pinned(step.name, true);
          break;
      }
      auto q = shared.recent.lock();
      std::uint64_t counted = 0;
      bool passed_one_without = false;
      for (const auto& e : *q) {
        const bool can_keep = e.mime.starts_with("text/") && !e.name.empty() && payloads[e.name].size() <= kBig;
        if (!e.search_text) {
          passed_one_without = passed_one_without || can_keep;
          continue;
        }
        EXPECT_TRUE(can_keep) << c.what << ": " << e.name;
        EXPECT_FALSE(passed_one_without) << c.what << ": an older text kept before a newer one, " << e.name;
        EXPECT_EQ(*e.search_text.lowered, kst::sync::search_lower_clip_text(payloads[e.name])) << c.what;
        counted += e.search_text.lowered->size() + history::kRecentTextOverhead;
      }
      EXPECT_EQ(q->text_bytes(), counted) << c.what;
      EXPECT_LE(q->text_bytes(), history::recent_text_budget(q->size())) << c.what;
    }
    std::vector<std::string> kept;
    for (const auto& e : list.snapshot())
      if (e.search_text) kept.push_back(e.name);
    std::vector<std::string> want;
    for (const auto& k : c.kept) {
      if (!k.starts_with("*")) {
        want.push_back(k);
        continue;
      }
      // The newest n of the fill that are still in the list, after those named.
      std::size_t n = std::stoul(k.substr(1));
      for (const auto& e : list.snapshot())
        if (n > 0 && e.name.starts_with("f") && std::find(want.begin(), want.end(), e.name) == want.end()) {
          want.push_back(e.name);
          --n;
        }
    }
    EXPECT_EQ(kept, want) << c.what;
  }
  // As the search reads an opened clip: ill-formed bytes replaced, then lower-cased.
  EXPECT_EQ(kst::sync::search_lower_clip_text("Bad \xFF BYTE"), "bad \xEF\xBF\xBD byte");
}

// A list longer than the settings' largest limit keeps texts by its length, not within the floor
// alone: 12,000 texts of 1,000 bytes keep the newest 6,906 (the floor would keep 5,657), so that a
// long history's search still reads memory.
TEST(RecentHistoryTexts, ALongListKeepsTextsByItsLength) {
  constexpr std::size_t kClips = 12'000;
  constexpr std::size_t kText = 1'000;
  history::HistoryShared shared;
  SharedRecentHistory list(shared);
  for (std::size_t i = 0; i < kClips; ++i) {
    std::string text = "clip " + std::to_string(i) + " ";
    text.resize(kText, 'x');
    list.push(RecentClip{"c" + std::to_string(i), "0a1b2c3d", "text/plain", i + 1, text.substr(0, 20)},
              recent_bytes(text), kClips);
  }
  const std::uint64_t each = kText + history::kRecentTextOverhead;
  const std::size_t want = history::recent_text_budget(kClips) / each;
  ASSERT_GT(want, history::kRecentTextFloor / each);
  std::size_t kept = 0, newest_without = 0;
  for (const auto& e : list.snapshot()) {
    if (e.search_text) {
      EXPECT_EQ(newest_without, 0u) << e.name;  // every kept text is newer than every dropped one
      ++kept;
    } else if (newest_without == 0) {
      newest_without = e.ts;
    }
  }
  EXPECT_EQ(kept, want);
  EXPECT_EQ(newest_without, kClips - want);
}

}  // namespace
}  // namespace kst::desktop::sync
