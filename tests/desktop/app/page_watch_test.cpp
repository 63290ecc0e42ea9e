#include "desktop/app/page_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/base/change_bell.hpp"
#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "platform/threads.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::app {
namespace {

using commands::CommandCall;
using commands::CommandReply;
using WatchClock = PageWatch::Clock;
using std::chrono::milliseconds;

// The program's reads as the dispatcher would answer them, each answer set by the test, and the
// events the pages were sent.
struct PageWatchFixture : ::testing::Test {
  std::mutex m;
  std::map<std::string, std::string> answers;  // read name -> its answer's JSON
  std::vector<std::string> reads_made;
  std::vector<std::string> events;
  bool main_open = true;
  PageWatch watch{parts()};
  WatchClock::time_point t0 = WatchClock::now();

  PageWatchParts parts() {
    PageWatchParts p;
    p.invoke = [this](CommandCall call, std::function<void(CommandReply)> reply) {
      std::string json;
      {
        std::lock_guard l(m);
        reads_made.push_back(call.name);
        json = answers[call.name];
      }
      reply(CommandReply{CommandReply::Kind::kResult, json});
    };
    p.emit = [this](std::string_view event, std::string_view payload) {
      std::lock_guard l(m);
      events.push_back(std::string(event) + " " + std::string(payload));
    };
    p.window_open = [this](std::string_view label) { return label != "main" || main_open; };
    return p;
  }
  PageWatchArgs args(std::string watch, std::uint64_t every_ms, std::vector<std::string> names) {
    PageWatchArgs a{std::move(watch), every_ms, {}};
    for (auto& n : names) a.calls.push_back({std::move(n), json::Value(json::Object{})});
    return a;
  }
  // The page's own read of `name`, answered with what the program answers now.
  void page_reads(const std::string& name, const std::string& window = "main") {
    CommandCall call{name, json::Value(json::Object{}), window, std::nullopt};
    std::string json;
    {
      std::lock_guard l(m);
      json = answers[name];
    }
    watch.observe(call, [](CommandReply) {})(CommandReply{CommandReply::Kind::kResult, json});
  }
  std::vector<std::string> taken_events() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }
};

TEST_F(PageWatchFixture, ThePageHearsOnceWhenAnAnswerMovesFromWhatItLastRead) {
  answers["get_history"] = R"([{"id":1}])";
  answers["get_peers"] = "[]";
  ASSERT_TRUE(watch.add("main", args("status", 2000, {"get_history", "get_peers"})).ok());
  // What the page has not read yet takes the program's first answer as what it has.
  EXPECT_EQ(watch.pass(t0 + milliseconds(2000)), t0 + milliseconds(4000));
  EXPECT_EQ(reads_made, (std::vector<std::string>{"get_history", "get_peers"}));
  EXPECT_TRUE(taken_events().empty());
  reads_made.clear();

  page_reads("get_history");
  page_reads("get_peers");
  watch.pass(t0 + milliseconds(1500));  // not due yet
  EXPECT_TRUE(reads_made.empty());
  watch.pass(t0 + milliseconds(4000));
  EXPECT_EQ(reads_made, (std::vector<std::string>{"get_history", "get_peers"}));
  EXPECT_TRUE(taken_events().empty());

  answers["get_peers"] = R"([{"name":"laptop"}])";
  watch.pass(t0 + milliseconds(6000));
  EXPECT_EQ(taken_events(), std::vector<std::string>{R"(page-watch-changed {"watch":"status"})"});
  // Told once: a page that has not read again is not told again, however long the change stays.
  watch.pass(t0 + milliseconds(8000));
  watch.pass(t0 + milliseconds(10000));
  EXPECT_TRUE(taken_events().empty());
  // ...until much later, in case the page's refresh failed before it read.
  watch.pass(t0 + milliseconds(36000));
  EXPECT_EQ(taken_events().size(), 1u);
  // Once it has read the new answer, only a further change is news.
  page_reads("get_peers");
  watch.pass(t0 + milliseconds(38000));
  EXPECT_TRUE(taken_events().empty());
  answers["get_history"] = R"([{"id":2},{"id":1}])";
  watch.pass(t0 + milliseconds(40000));
  EXPECT_EQ(taken_events().size(), 1u);
}

TEST_F(PageWatchFixture, OnlyThePagesReadsOfAnOpenWindowAreWatched) {
  EXPECT_FALSE(watch.add("main", args("w", 2000, {"set_paused"})).ok());
  EXPECT_FALSE(watch.add("main", args("w", 2000, {})).ok());
  EXPECT_FALSE(watch.add("", args("w", 2000, {"get_peers", "quit_app"})).ok());
  PageWatchArgs not_object = args("w", 2000, {"get_peers"});
  not_object.calls[0].args = json::Value("limit");
  EXPECT_FALSE(watch.add("main", not_object).ok());

  // An interval is kept on the half-second grid between 0.5 s and a minute.
  ASSERT_TRUE(watch.add("main", args("fast", 10, {"get_peers"})).ok());
  ASSERT_TRUE(watch.add("main", args("slow", 10'000'000, {"get_history"})).ok());
  // A window being made is not reported yet: its page's watches are not taken for a closed one's.
  main_open = false;
  watch.pass(t0);
  main_open = true;
  reads_made.clear();
  page_reads("get_peers");
  page_reads("get_history");
  watch.pass(t0 + milliseconds(500));
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_peers"});
  watch.pass(t0 + milliseconds(60000));
  EXPECT_EQ(reads_made.back(), "get_history");
  EXPECT_EQ(std::count(reads_made.begin(), reads_made.end(), "get_history"), 1);

  // A closed window's watches go, and then nothing is due.
  main_open = false;
  EXPECT_EQ(watch.pass(t0 + milliseconds(120000)), std::nullopt);
  reads_made.clear();
  EXPECT_EQ(watch.pass(t0 + milliseconds(180000)), std::nullopt);
  EXPECT_TRUE(reads_made.empty());
}

// A window that closes takes its watches with it at once: nothing of it is read again, and once no
// window watches anything nothing is due (the thread sleeps until a page asks again).
TEST_F(PageWatchFixture, AClosedWindowsWatchesGoAtItsClose) {
  ASSERT_TRUE(watch.add("main", args("status", 2000, {"get_status"})).ok());
  ASSERT_TRUE(watch.add("dedupe", args("groups", 2000, {"get_history"})).ok());
  watch.pass(t0);
  reads_made.clear();
  watch.forget_window("main");
  EXPECT_EQ(watch.pass(t0 + milliseconds(2000)), t0 + milliseconds(4000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_history"});
  watch.forget_window("dedupe");
  EXPECT_EQ(watch.pass(t0 + milliseconds(4000)), std::nullopt);
}

// A refresh that drew nothing when the watch began (the set-up screen was up) made no read; a
// change after that is still news to it.
TEST_F(PageWatchFixture, ARefreshThatReadNothingYetHearsOfALaterChange) {
  answers["lan_pair_request_notice_cmd"] = "null";
  ASSERT_TRUE(watch.add("main", args("pair-request", 3000, {"lan_pair_request_notice_cmd"})).ok());
  watch.pass(t0);
  EXPECT_TRUE(taken_events().empty());
  answers["lan_pair_request_notice_cmd"] = R"({"id":"r1","name":"Laptop"})";
  watch.pass(t0 + milliseconds(3000));
  EXPECT_EQ(taken_events(), std::vector<std::string>{R"(page-watch-changed {"watch":"pair-request"})"});
}

// The same call with other arguments, or from another window, is not what this page has.
TEST_F(PageWatchFixture, APagesReadCountsForItsOwnWatchedCallOnly) {
  PageWatchArgs a = args("transfers", 3000, {"transfers_search"});
  a.calls[0].args = json::parse(R"({"limit":20,"offset":0})").value();
  ASSERT_TRUE(watch.add("main", a).ok());
  answers["transfers_search"] = "[]";
  const auto page_searches = [&](std::string_view args_json, const std::string& window) {
    CommandCall call{"transfers_search", json::parse(args_json).value(), window, std::nullopt};
    watch.observe(call, [](CommandReply) {})(CommandReply{CommandReply::Kind::kResult, "[]"});
  };
  page_searches(R"({"limit":40,"offset":0})", "main");
  page_searches(R"({"limit":20,"offset":0})", "picker");
  // Neither was the watched call: the program's own first answer stands for what the page has.
  watch.pass(t0 + milliseconds(3000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"transfers_search"});
  reads_made.clear();
  page_searches(R"({"offset":0,"limit":20})", "main");
  watch.pass(t0 + milliseconds(6000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"transfers_search"});
}

// A hand-over read is watched by its count: never repeated, and what came in while the page's
// own read ran counts as news.
TEST(PageWatchCounters, AHandOverIsWatchedByItsCountNotRepeated) {
  std::uint64_t pushed = 0;
  std::vector<std::string> reads, events;
  PageWatchParts p;
  p.invoke = [&](CommandCall call, std::function<void(CommandReply)> reply) {
    reads.push_back(call.name);
    reply(CommandReply{CommandReply::Kind::kResult, "[]"});
  };
  p.emit = [&](std::string_view, std::string_view payload) { events.emplace_back(payload); };
  p.counters.emplace("take_arrivals", [&] { return pushed; });
  PageWatch watch(std::move(p));
  ASSERT_TRUE(
      watch.add("main", PageWatchArgs{"arrivals", 2000, {{"take_arrivals", json::Value(json::Object{})}}}).ok());
  const auto t0 = WatchClock::now();
  watch.pass(t0);
  // The page takes; a file comes in before the take's answer is back.
  CommandCall take{"take_arrivals", json::Value(json::Object{}), "main", std::nullopt};
  auto answer = watch.observe(take, [](CommandReply) {});
  ++pushed;
  answer(CommandReply{CommandReply::Kind::kResult, "[]"});
  watch.pass(t0 + milliseconds(2000));
  EXPECT_EQ(events, std::vector<std::string>{R"({"watch":"arrivals"})"});
  EXPECT_TRUE(reads.empty());
}

// A read whose sources ring a bell is made only after a ring, at most once per interval; a watch
// of such reads alone leaves nothing due, so the thread sleeps until a ring.
TEST_F(PageWatchFixture, ABelledReadIsMadeOnlyAfterItsBellRang) {
  auto bell = std::make_shared<ChangeBell>();
  PageWatchParts p = parts();
  p.bells.emplace("get_clipboard_files", bell);
  PageWatch belled(std::move(p));
  answers["get_clipboard_files"] = "[]";
  answers["get_status"] = "{}";
  ASSERT_TRUE(belled.add("main", args("clip-files", 1500, {"get_clipboard_files"})).ok());
  const auto page_reads_files = [&] {
    CommandCall call{"get_clipboard_files", json::Value(json::Object{}), "main", std::nullopt};
    belled.observe(call,
                   [](CommandReply) {})(CommandReply{CommandReply::Kind::kResult, answers["get_clipboard_files"]});
  };
  // The first pass reads it once, for what the page has; then nothing is due, however late.
  EXPECT_EQ(belled.pass(t0), std::nullopt);
  EXPECT_EQ(belled.pass(t0 + milliseconds(60000)), std::nullopt);
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_clipboard_files"});
  reads_made.clear();

  answers["get_clipboard_files"] = R"([{"path":"/a"}])";
  bell->ring();
  // Told: if the page has not read 10 s later, its window is looked for.
  EXPECT_EQ(belled.pass(t0 + milliseconds(61000)), t0 + milliseconds(71000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_clipboard_files"});
  EXPECT_EQ(taken_events(), std::vector<std::string>{R"(page-watch-changed {"watch":"clip-files"})"});
  page_reads_files();
  reads_made.clear();
  // A ring soon after a read waits for the read's interval to end.
  answers["get_clipboard_files"] = "[]";
  bell->ring();
  EXPECT_EQ(belled.pass(t0 + milliseconds(61500)), t0 + milliseconds(62500));
  EXPECT_TRUE(reads_made.empty());
  EXPECT_EQ(belled.pass(t0 + milliseconds(62500)), t0 + milliseconds(72500));
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_clipboard_files"});
  EXPECT_EQ(taken_events().size(), 1u);
  // A page told that never reads again, its window closed: its watch goes with nothing rung.
  main_open = false;
  EXPECT_EQ(belled.pass(t0 + milliseconds(72500)), std::nullopt);
  main_open = true;
  reads_made.clear();
  bell->ring();
  belled.pass(t0 + milliseconds(80000));
  EXPECT_TRUE(reads_made.empty());

  // Beside a read without a bell, the watch turns on its clock for that read only.
  ASSERT_TRUE(belled.add("main", args("clip-files", 1500, {"get_clipboard_files", "get_status"})).ok());
  reads_made.clear();
  belled.pass(t0 + milliseconds(63000));
  EXPECT_EQ(reads_made, (std::vector<std::string>{"get_clipboard_files", "get_status"}));
  reads_made.clear();
  belled.pass(t0 + milliseconds(64500));
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_status"});
}

// The status record rings a bell for what the program sees change; the last sync's age, drawn
// while it is shown, moves on its own and is looked at when its words would.
TEST_F(PageWatchFixture, ABelledStatusIsLookedAtWhenItsSyncAgeMayMove) {
  ManualClock wall{1'700'000'000'000};
  auto bell = std::make_shared<ChangeBell>();
  PageWatchParts p = parts();
  p.bells.emplace("get_status", bell);
  p.clock = &wall;
  PageWatch belled(std::move(p));
  const auto status = [&](std::string_view mode) {
    return R"({"running":true,"sync_ok":true,"other_devices_seen":true,"sync_mode":")" + std::string(mode) +
           R"(","last_sync_ms":)" + std::to_string(1'700'000'000'000 - 2000) +
           R"(,"last_error":null,"filesend_unreachable_since_ms":null,"clipboard_attention":null})";
  };
  answers["get_status"] = status("folder");
  ASSERT_TRUE(belled.add("main", args("status", 2000, {"get_status"})).ok());
  // Synced 2 s ago: "just now" until 10 s, so nothing is read before.
  EXPECT_EQ(belled.pass(t0), t0 + milliseconds(7500));
  EXPECT_EQ(belled.pass(t0 + milliseconds(4000)), t0 + milliseconds(7500));
  EXPECT_EQ(reads_made.size(), 1u);
  wall.advance(milliseconds(7500));
  belled.pass(t0 + milliseconds(7500));
  EXPECT_EQ(reads_made.size(), 2u);
  EXPECT_EQ(taken_events(), std::vector<std::string>{R"(page-watch-changed {"watch":"status"})"});
  reads_made.clear();

  // A device that syncs over the network alone draws no age: only a ring, or the minute's look
  // at what rings nothing, reads it.
  answers["get_status"] = status("lan_only");
  ASSERT_TRUE(belled.add("main", args("status", 2000, {"get_status"})).ok());
  EXPECT_EQ(belled.pass(t0 + milliseconds(8000)), t0 + milliseconds(68000));
  EXPECT_EQ(belled.pass(t0 + milliseconds(30000)), t0 + milliseconds(68000));
  EXPECT_EQ(reads_made.size(), 1u);
  bell->ring();
  belled.pass(t0 + milliseconds(31000));
  EXPECT_EQ(reads_made.size(), 2u);
}

TEST(PageWatchNextLook, TheStatusIsLookedAtWhenWhatItDrawsMayHaveMoved) {
  constexpr std::uint64_t kNow = 10'000'000;
  const auto status = [](std::uint64_t synced_ago, std::string_view more) {
    return R"({"running":true,"sync_ok":true,"other_devices_seen":true,"sync_mode":"folder","last_sync_ms":)" +
           std::to_string(kNow - synced_ago) + "," + std::string(more) + "}";
  };
  const std::string fine = R"("last_error":null,"filesend_unreachable_since_ms":null,"clipboard_attention":null)";
  struct Case {
    std::string answer;
    std::optional<std::uint64_t> look_ms;
  };
  const Case cases[] = {
      {status(2000, fine), 7500},          // "just now" until 10 s
      {status(12000, fine), 500},          // "12s" until the next second's word
      {status(125000, fine), 54500},       // "2m" until the third minute
      {status(2 * 3600000, fine), 60000},  // "2h": the minute's look comes first
      {status(2000, R"("last_error":"offline","filesend_unreachable_since_ms":null)"), 0},
      {status(2000, R"("last_error":null,"filesend_unreachable_since_ms":5)"), 0},
      {status(2000, R"("clipboard_attention":"no display")"), 0},
      {R"({"running":false,"sync_ok":true,"last_sync_ms":0})", 0},  // a stopped engine: its location is looked at
      {R"({"running":true,"sync_ok":false,"sync_mode":"folder","last_sync_ms":9000000})", 0},  // the failing line
      {R"({"running":true,"sync_ok":true,"other_devices_seen":false,"sync_mode":"folder","last_sync_ms":9999000})",
       60000},  // "Ready - add ...": no age drawn
      {R"({"running":true,"sync_ok":true,"last_sync_ms":0})", 60000},
  };
  for (const auto& c : cases) EXPECT_EQ(page_watch_next_look_ms("get_status", c.answer, kNow), c.look_ms) << c.answer;
  EXPECT_EQ(page_watch_next_look_ms("get_peers", "[]", kNow), std::nullopt);
  // A shown request card or waiting row ages out on its own; with none shown only a ring moves it.
  EXPECT_EQ(page_watch_next_look_ms("lan_pair_request_notice_cmd", "null", kNow), std::nullopt);
  EXPECT_EQ(page_watch_next_look_ms("lan_pair_request_notice_cmd", R"({"id":"req-0-1","name":"Laptop"})", kNow), 0u);
  EXPECT_EQ(page_watch_next_look_ms("lan_approve_browse_poll_cmd", "[]", kNow), std::nullopt);
  EXPECT_EQ(page_watch_next_look_ms("lan_approve_browse_poll_cmd", R"([{"name":"Laptop"}])", kNow), 0u);
}

// The watches' clocks share one grid of turns, so watches of intervals that meet read together.
TEST_F(PageWatchFixture, WatchesAddedApartTurnOnOneGrid) {
  answers["get_peers"] = "[]";
  answers["web_status"] = "{}";
  ASSERT_TRUE(watch.add("main", args("status", 2000, {"get_peers"})).ok());
  watch.pass(t0);
  ASSERT_TRUE(watch.add("main", args("pair", 3000, {"web_status"})).ok());
  // Its first look at once, then on the turns of 3 s from the grid's start, not from its own.
  EXPECT_EQ(watch.pass(t0 + milliseconds(700)), t0 + milliseconds(2000));
  reads_made.clear();
  EXPECT_EQ(watch.pass(t0 + milliseconds(2000)), t0 + milliseconds(3000));
  EXPECT_EQ(watch.pass(t0 + milliseconds(3000)), t0 + milliseconds(4000));
  watch.pass(t0 + milliseconds(4000));
  reads_made.clear();
  watch.pass(t0 + milliseconds(6000));
  EXPECT_EQ(reads_made, (std::vector<std::string>{"get_peers", "web_status"}));
}

// The thread sleeps on the bells: a ring, not a clock, brings the page its news.
TEST(PageWatchThread, ARingWakesTheWatchAndThePageHears) {
  auto bell = std::make_shared<ChangeBell>();
  std::mutex m;
  std::string answer = "[]";
  std::vector<std::string> events;
  PageWatchParts p;
  p.invoke = [&](CommandCall, std::function<void(CommandReply)> reply) {
    std::string json;
    {
      std::lock_guard l(m);
      json = answer;
    }
    reply(CommandReply{CommandReply::Kind::kResult, json});
  };
  p.emit = [&](std::string_view, std::string_view payload) {
    std::lock_guard l(m);
    events.emplace_back(payload);
  };
  p.window_open = [](std::string_view) { return true; };
  p.bells.emplace("get_clipboard_files", bell);
  PageWatch watch(std::move(p));
  ASSERT_TRUE(watch.start(platform::linux_thread_launcher()).ok());
  ASSERT_TRUE(
      watch.add("main", PageWatchArgs{"clip-files", 60000, {{"get_clipboard_files", json::Value(json::Object{})}}})
          .ok());
  // What the page read: the first answer.
  watch.observe(CommandCall{"get_clipboard_files", json::Value(json::Object{}), "main", std::nullopt},
                [](CommandReply) {})(CommandReply{CommandReply::Kind::kResult, "[]"});
  {
    std::lock_guard l(m);
    answer = R"([{"path":"/a"}])";
  }
  bell->ring();
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::lock_guard l(m);
        return !events.empty();
      },
      std::chrono::seconds(10)));
  watch.stop();
}

TEST(PageWatchSignature, TheStatusClocksCountOnlyAsTheSyncLineWordsThem) {
  const auto status = [](std::uint64_t last_sync, std::uint64_t next_poll, std::string_view more) {
    return R"({"running":true,"last_sync_ms":)" + std::to_string(last_sync) + R"(,"next_poll_in_ms":)" +
           std::to_string(next_poll) + R"(,"filesend_next_poll_in_ms":null,)" + std::string(more) + "}";
  };
  const std::string fine = R"("last_error":null,"filesend_unreachable_since_ms":null)";
  constexpr std::uint64_t kNow = 1'000'000;
  const auto quiet = page_watch_signature("get_status", status(kNow - 2000, 1500, fine), kNow);
  struct Case {
    std::string answer;
    std::uint64_t now_ms;
    bool same;
  };
  const Case cases[] = {
      {status(kNow - 4000, 200, fine), kNow, true},            // another poll, still "just now"
      {status(kNow - 2000, 1500, fine), kNow + 7000, true},    // 7 s later without one: still "just now"
      {status(kNow - 2000, 1500, fine), kNow + 20000, false},  // "22 seconds ago"
      {status(0, 1500, fine), kNow, false},                    // never synced
      {R"({"running":false,"last_sync_ms":998000,"next_poll_in_ms":1500,"filesend_next_poll_in_ms":null,)" + fine + "}",
       kNow, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_watch_signature("get_status", c.answer, c.now_ms) == quiet, c.same) << c.answer;
  // A line that draws no age ("Ready - add ..." while no other device was seen) counts only
  // whether there was a sync at all.
  const auto ready = [&](std::uint64_t last_sync) {
    return R"({"running":true,"sync_ok":true,"other_devices_seen":false,"sync_mode":"folder","last_sync_ms":)" +
           std::to_string(last_sync) + "," + fine + "}";
  };
  EXPECT_EQ(page_watch_signature("get_status", ready(kNow - 2000), kNow),
            page_watch_signature("get_status", ready(kNow - 2000), kNow + 45000));
  EXPECT_NE(page_watch_signature("get_status", ready(0), kNow), page_watch_signature("get_status", ready(kNow), kNow));
  // An age in minutes moves once a minute.
  EXPECT_EQ(page_watch_signature("get_status", status(kNow - 2000, 1, fine), kNow + 130000),
            page_watch_signature("get_status", status(kNow - 2000, 1, fine), kNow + 170000));
  // With a sync error or an unreachable file-send server shown, their countdowns are drawn: every
  // new countdown is a change.
  const std::string failing = R"("last_error":"offline","filesend_unreachable_since_ms":null)";
  EXPECT_NE(page_watch_signature("get_status", status(kNow - 2000, 1500, failing), kNow),
            page_watch_signature("get_status", status(kNow - 2000, 1000, failing), kNow));
  const auto unreachable = [&](int next) {
    return page_watch_signature("get_status",
                                R"({"last_error":null,"filesend_unreachable_since_ms":5,"filesend_next_poll_in_ms":)" +
                                    std::to_string(next) + "}",
                                kNow);
  };
  EXPECT_NE(unreachable(9000), unreachable(8000));
  // Other reads count every byte.
  EXPECT_NE(page_watch_signature("media_usage", R"({"next_poll_in_ms":1})", kNow),
            page_watch_signature("media_usage", R"({"next_poll_in_ms":2})", kNow));
}

// The peer rows and the device list's health draw their "last seen" ages in words: an age counts
// as its word, is looked at again when the word would move, and the ages no page draws count not.
TEST(PageWatchAges, PeerAgesCountAndAreLookedAtAsTheyAreWorded) {
  constexpr std::uint64_t kNow = 1'000'000;
  const auto peers = [](std::string_view seen, int inbound) {
    return R"([{"device_id":"0a0b0c0d","online":false,"last_seen_secs":)" + std::string(seen) +
           R"(,"last_inbound_secs":)" + std::to_string(inbound) +
           R"(},{"device_id":"01020304","online":true,)"
           R"("last_seen_secs":null}])";
  };
  const auto health = [](std::string_view seen) {
    const std::string row =
        R"({"deviceId":"0a0b0c0d","online":false,"presence":"seen","lastSeenSecs":)" + std::string(seen) + "}";
    return R"({"rows":[)" + row + R"(],"gone":[],"upToDate":0,"counted":1,"worst":)" + row + "}";
  };
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case signatures[] = {
      {peers("3", 5), peers("8", 9), true},         // both "just now"; the inbound age is not drawn
      {peers("12", 5), peers("13", 5), false},      // seconds are worded one by one
      {peers("125", 5), peers("170", 5), true},     // "2 minutes ago"
      {peers("3590", 5), peers("3600", 5), false},  // an hour
      {health("125"), health("170"), true},        {health("170"), health("185"), false},
  };
  for (const auto& c : signatures) {
    const std::string read = c.a.front() == '[' ? "get_peers" : "device_health";
    EXPECT_EQ(page_watch_signature(read, c.a, kNow) == page_watch_signature(read, c.b, kNow), c.same) << c.a << c.b;
  }
  // The next look comes a second after the youngest drawn age's word moves; with none, only a ring.
  struct Look {
    std::string read, answer;
    std::optional<std::uint64_t> ms;
  };
  const Look looks[] = {
      {"get_peers", peers("3", 5), 8000},             // "just now" until 10 s
      {"get_peers", peers("12", 5), 2000},            // the next second
      {"get_peers", peers("125", 5), 56000},          // the third minute
      {"get_peers", peers("90000", 5), 82801000},     // the second day
      {"get_peers", peers("null", 5), std::nullopt},  // never seen, or online
      {"get_peers", "[]", std::nullopt},
      {"device_health", health("125"), 56000},
      {"device_health", R"({"rows":[],"gone":[],"upToDate":0,"counted":0,"worst":null})", std::nullopt},
      {"device_health", "null", 0},  // a busy engine's answer: read again on the next turn
  };
  for (const auto& l : looks) EXPECT_EQ(page_watch_next_look_ms(l.read, l.answer, kNow), l.ms) << l.answer;
}

// The status watch as the main page asks for it, every read belled as the program wires them: once
// the page has read, an idle window's watch sleeps until a ring or the minute's look at start at
// login; a read whose bell cannot hear every change (a vault on a server) keeps the page's clock.
TEST_F(PageWatchFixture, AnIdleStatusWatchSleepsUntilARing) {
  const std::vector<std::string> reads = {
      "get_status",  "device_health",        "pending_readmit_cmd",     "media_usage",        "get_peers",
      "get_history", "filesend_get_privacy", "list_trusted_devices_v3", "membership_view_cmd"};
  std::map<std::string, std::shared_ptr<ChangeBell>> bells;
  bool vault_heard = true;
  PageWatchParts p = parts();
  for (const auto& r : reads) p.bells.emplace(r, bells[r] = std::make_shared<ChangeBell>());
  p.bell_covers.emplace("list_trusted_devices_v3", [&] { return vault_heard; });
  ManualClock wall{1'700'000'000'000};
  p.clock = &wall;
  PageWatch belled(std::move(p));
  for (const auto& r : reads) answers[r] = "[]";
  answers["get_status"] = R"({"running":true,"sync_ok":true,"other_devices_seen":false,"sync_mode":"folder",)"
                          R"("last_sync_ms":1699999990000,"last_error":null,"filesend_unreachable_since_ms":null,)"
                          R"("clipboard_attention":null})";
  answers["device_health"] = R"({"rows":[],"gone":[],"upToDate":0,"counted":0,"worst":null})";
  answers["get_peers"] = R"([{"device_id":"0a0b0c0d","online":false,"last_seen_secs":125}])";
  ASSERT_TRUE(belled.add("main", args("status", 2000, reads)).ok());
  const auto page_reads_belled = [&](const std::string& name) {
    CommandCall call{name, json::Value(json::Object{}), "main", std::nullopt};
    belled.observe(call, [](CommandReply) {})(CommandReply{CommandReply::Kind::kResult, answers[name]});
  };
  for (const auto& r : reads) page_reads_belled(r);
  EXPECT_EQ(belled.pass(t0), t0 + milliseconds(56000));  // the peer's "2 minutes ago" turns to 3
  EXPECT_EQ(reads_made.size(), reads.size());
  reads_made.clear();
  EXPECT_EQ(belled.pass(t0 + milliseconds(30000)), t0 + milliseconds(56000));
  EXPECT_TRUE(reads_made.empty());
  EXPECT_EQ(belled.pass(t0 + milliseconds(56000)), t0 + milliseconds(60000));  // the status's minute look
  EXPECT_EQ(reads_made, std::vector<std::string>{"get_peers"});
  EXPECT_TRUE(taken_events().empty());
  reads_made.clear();
  bells["pending_readmit_cmd"]->ring();
  answers["pending_readmit_cmd"] = R"({"mesh_id":"0a0b0c0d","name":"Laptop","removed_on":[]})";
  belled.pass(t0 + milliseconds(57000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"pending_readmit_cmd"});
  EXPECT_EQ(taken_events(), std::vector<std::string>{R"(page-watch-changed {"watch":"status"})"});
  page_reads_belled("pending_readmit_cmd");
  reads_made.clear();
  // Where the vault cannot be watched, its list is read on every turn of the watch, the rest not.
  vault_heard = false;
  belled.pass(t0 + milliseconds(58000));
  EXPECT_EQ(reads_made, std::vector<std::string>{"list_trusted_devices_v3"});
  reads_made.clear();
  EXPECT_EQ(belled.pass(t0 + milliseconds(59000)), t0 + milliseconds(60000));
  EXPECT_TRUE(reads_made.empty());
}

}  // namespace
}  // namespace kst::desktop::app
