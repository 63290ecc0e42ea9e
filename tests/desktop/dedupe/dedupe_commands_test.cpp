/*
 * Runs the dedupe scan, delete and window commands on the history fixture and checks their
 * answers, events, log lines and refusals. One DedupeRuntime ties together the fixture's runtime,
 * its windows, the event recorder and the callback that receives the keys to forget. A test stores
 * clips, runs a command, then compares the answer with what was recorded on the side. Deletes
 * travel through the fixture's loop, where the on_batch hook plays the part of the receiver. The
 * last tests pass the same command entries through the registry and the registrar.
 */
#include "desktop/dedupe/dedupe_commands.hpp"

#include <gtest/gtest.h>

#include "core/history/clip_markers.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/support/command_list.hpp"

namespace kst::desktop::dedupe {
namespace {

// Joins the event name and its JSON payload with one space, so a test can compare an event as a
// single string.
struct RecordedEvents final : DedupeEvents {
  void emit(std::string_view e, std::string payload) override { events.push_back(std::string(e) + " " + payload); }
  std::vector<std::string> events;
};

class DedupeCommandsTest : public history::test_support::HistoryRuntimeFixture {
 protected:
  // Gives the error message, or an empty string when the delete went through, so an unexpected
  // success shows up as a text mismatch.
  std::string refusal(const std::vector<std::string>& keys) {
    auto r = dedupe_delete_blocking(drt, keys, true);
    return r.ok() ? "" : r.error().message;
  }
  RecordedEvents events;
  std::vector<std::string> forgotten;
  // Built from events and a lambda that writes to forgotten, so it is declared after both. The
  // lambda assigns instead of appending: forgotten holds the latest list only.
  DedupeRuntime drt{rt, windows, events, [this](const std::vector<std::string>& k) { forgotten = k; }};
};

TEST_F(DedupeCommandsTest, ScanGroupsIdenticalAndSimilarClips) {
  const auto a = remember(10, "text/plain", "meet at noon by the river");
  const auto b = remember(20, "text/plain", "meet at noon by the river");
  const auto c = remember(30, "text/plain", "meet at noon by the river!");
  remember(40, "application/x-kestralon-file", "a file");
  remember(50, "image/png", "pixels");
  {
    // A clip sealed under a key this device does not have is left out, counted nowhere.
    auto store = open();
    auto other = test::sealed_clip(60, "text/plain", 8, "0a1b2c3d", 9);
    // Changing one bit of the sealed bytes keeps the clip from being opened, yet its row is still
    // stored.
    other.raw.back() ^= 1;
    kst::history::history_insert_clip(store, other.name, 60, other.raw, false, false);
  }
  auto r = dedupe_scan_blocking(drt, 0).value();
  // Six rows are stored. The three texts and the image are scanned, the file goes to
  // skipped_files, and the altered clip shows only in the total of 6.
  EXPECT_EQ(r.scanned, 4u);
  EXPECT_EQ(r.skipped_files, 1u);
  ASSERT_EQ(r.identical.size(), 1u);
  // The two equal texts have times 10 and 20 and neither is pinned, so the newer one is kept and
  // the older one removed.
  EXPECT_EQ(r.identical[0].keep.key, b.name);
  EXPECT_EQ(r.identical[0].keep.id, b.id);
  EXPECT_EQ(r.identical[0].keep.device, "0a1b2c3d");
  EXPECT_EQ(r.identical[0].keep.len, 25u);
  EXPECT_EQ(r.identical[0].remove[0].key, a.name);
  EXPECT_EQ(r.identical_remove_keys, std::vector<std::string>{a.name});
  // Threshold 0 turns the similarity comparison off, although the third text differs by just one
  // character.
  EXPECT_TRUE(r.similar.empty());
  EXPECT_FALSE(r.truncated);
  ASSERT_FALSE(events.events.empty());
  EXPECT_EQ(events.events[0], R"(dedupe-progress {"scanned":1,"total":6})");
  EXPECT_EQ(events.events.size(), 1u);  // the clock stood still: no second event
  EXPECT_TRUE(settings.log->contains("dedupe: scan started at 0%"));
  EXPECT_TRUE(settings.log->contains("dedupe: scanned 4 of 6 rows, 1 files skipped, 1 identical group(s)"));

  r = dedupe_scan_blocking(drt, 90).value();
  ASSERT_EQ(r.similar.size(), 1u);
  EXPECT_EQ(r.similar[0].keep.key, c.name);  // the longest text stays
  ASSERT_EQ(r.similar[0].others.size(), 2u);
  EXPECT_EQ(r.similar[0].others[0].relation, "extends");
  // The tail shows what the kept text has beyond the other one, here the final exclamation mark.
  EXPECT_EQ(r.similar[0].others[0].diff_tail, "...!");
}

TEST_F(DedupeCommandsTest, ScanNeedsTheEngineAndReadsEveryPage) {
  *engine_slot.lock() = nullptr;
  // Without an engine the scan answers with an error, not with an empty report.
  EXPECT_EQ(dedupe_scan_blocking(drt, 0).error().message, "Sync is not running.");
  *engine_slot.lock() = std::make_shared<history::KeyringClipOpener>(history::test_support::fixture_keyring());
  {
    auto store = open();
    (void)store.db.exec("BEGIN");
    // The inserts share one transaction, so the database does not have to commit 500 times.
    for (unsigned i = 0; i < 500; ++i) {
      const std::string text = "clip " + std::to_string(i);
      // The view only points at the bytes of text, so text has to stay alive through this call.
      auto clip = history::test_support::sealed_payload(
          1000 + i, "text/plain", ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), i);
      kst::history::history_insert_clip(store, clip.name, 1000 + i, clip.raw, false, false);
    }
    (void)store.db.exec("COMMIT");
  }
  EXPECT_EQ(dedupe_scan_blocking(drt, 0).value().scanned, 500u);
  // The engine is back in its slot by now, so the error below comes from the missing database
  // alone.
  rt.history_db.reset();
  EXPECT_EQ(dedupe_scan_blocking(drt, 0).error().message, "No history database.");
}

// The gap is measured from the last event sent, not from the last call. Call 1 goes out at 0 ms,
// call 2 at 199 ms is dropped, call 3 at 200 ms goes out, and call 4 comes only 100 ms later and
// is dropped. A dropped call is not sent afterwards.
TEST(DedupeProgressThrottle, AtMostOneEventPer200Ms) {
  RecordedEvents ev;
  ManualClock clock;
  DedupeProgressThrottle t(ev, clock);
  t(1, 9);
  clock.advance(std::chrono::milliseconds(199));
  t(2, 9);
  clock.advance(std::chrono::milliseconds(1));
  t(3, 9);
  clock.advance(std::chrono::milliseconds(100));
  t(4, 9);
  EXPECT_EQ(ev.events, (std::vector<std::string>{R"(dedupe-progress {"scanned":1,"total":9})",
                                                 R"(dedupe-progress {"scanned":3,"total":9})"}));
}

TEST_F(DedupeCommandsTest, DeleteRefusesBeforeAnythingGoes) {
  const auto pinned = remember(1, "text/plain", "p");
  const auto plain = remember(2, "text/plain", "q");
  {
    auto store = open();
    kst::history::history_set_pinned(store, pinned.name, true);
  }
  // An empty list is a success with zero counts, not a refusal.
  EXPECT_EQ(dedupe_delete_blocking(drt, {}, true).value(), (DedupeDeleteResult{0, 0}));
  // One pinned key in last place is enough to refuse the whole request, and the nine repeated keys
  // bring no message of their own.
  std::vector<std::string> ten(9, plain.name);
  ten.push_back(pinned.name);
  EXPECT_EQ(refusal(ten), "Pinned clips are never removed. Unpin them first.");
  // The names are checked before the pins: the list also holds a pinned clip, but the answer is
  // about the malformed name.
  EXPECT_EQ(refusal({"junk", pinned.name}), "1 of these are not clip names. Scan again and retry.");
  // Both names are well formed but have no row, so they count as gone, not as bad names.
  EXPECT_EQ(refusal({"3-0a1b2c3d-0000.kst", "4-0a1b2c3d-0000.kst"}),
            "2 of these clips are no longer in your history. Scan again and retry.");
  auto r = dedupe_delete_blocking(drt, {pinned.name}, false);
  EXPECT_EQ(r.error().kind, ErrorKind::kValidation);
  EXPECT_EQ(r.error().context, "dedupe_delete");
  // No request above reached the loop or the forget callback, and that includes the empty list.
  EXPECT_TRUE(loop->batches.empty());
  EXPECT_TRUE(forgotten.empty());
}

TEST_F(DedupeCommandsTest, DeleteRelaysProgressAndCounts) {
  const auto a = remember(1, "text/plain", "a");
  const auto b = remember(2, "text/plain", "b");
  // The first field marks the final message. The first reply is progress, 1 of 2 done; the second
  // ends the batch with 1 deleted and 1 failed.
  loop->on_batch = [](history::DeleteBatchRequest& req) {
    req.reply.send({false, 1, 2});
    req.reply.send({true, 1, 1});
  };
  EXPECT_EQ(dedupe_delete_blocking(drt, {a.name, b.name}, false).value(), (DedupeDeleteResult{1, 1}));
  ASSERT_EQ(loop->batches.size(), 1u);
  // The false given to the command travels with the batch.
  EXPECT_FALSE(loop->batches[0].second);
  // Both keys are passed on to be forgotten, although one of the two deletes failed.
  EXPECT_EQ(forgotten, (std::vector<std::string>{a.name, b.name}));
  // Only the progress message becomes an event; the final one becomes the command's result.
  EXPECT_EQ(events.events, std::vector<std::string>{R"(dedupe-remove-progress {"done":1,"total":2})"});
  EXPECT_EQ(shared.history_change_count.load(), 1u);
  EXPECT_TRUE(settings.log->contains("dedupe: removing 2 clip(s)"));

  // A loop that drops the batch, or never answers, gives the time-out text; no loop at all the
  // scan's own answer.
  loop->on_batch = nullptr;
  const std::string late =
      "Removing 1 clip(s) is taking longer than expected. They may still be going; scan again in a moment to see what "
      "is left.";
  EXPECT_EQ(refusal({a.name}), late);
  // Holding the reply sender keeps it from being destroyed with the request. Otherwise this would
  // be the dropped batch again and not a loop that stays silent.
  std::vector<history::LoopSender<history::BatchDeleteMessage>> held;
  loop->on_batch = [&](history::DeleteBatchRequest& req) {
    held.push_back(std::move(req.reply));
    // The clock has to move while the command waits, or its time limit would not be reached.
    loop->start_time_running();
  };
  EXPECT_EQ(refusal({a.name}), late);
  loop->stop_time();
  *loop_slot.lock() = nullptr;
  EXPECT_EQ(refusal({a.name}), "Sync is not running.");
}

TEST_F(DedupeCommandsTest, WindowOpensOnceThenRaises) {
  open_dedupe_window_blocking(drt);
  open_dedupe_window_blocking(drt);
  // The first call builds the window. The second finds it open and only brings it back:
  // unminimize, show, focus.
  EXPECT_EQ(windows.ops,
            (std::vector<std::string>{"build dedupe", "unminimize dedupe", "show dedupe", "focus dedupe"}));
  EXPECT_EQ(windows.built.at(0),
            (history::HistoryWindowSpec{"dedupe", "dedupe.html", "Find duplicates", 760, 640, 480, 420}));
  EXPECT_TRUE(settings.log->contains("dedupe window: opened"));
  // With the list of open windows emptied, the next call has to build again, and this time the
  // build fails. The command returns no error to the caller, so the log line is the evidence.
  windows.open.clear();
  windows.build_fails = true;
  open_dedupe_window_blocking(drt);
  EXPECT_TRUE(settings.log->contains("error: open dedupe window: no display"));
}

// What the page gets from dedupe_scan is the report's record, its keys in the record's order.
TEST_F(DedupeCommandsTest, TheScanAnswersTheSerializedReport) {
  remember(10, "text/plain", "meet at noon by the river");
  remember(20, "text/plain", "meet at noon by the river");
  auto registry = commands::CommandRegistry::build(dedupe_command_entries(drt), nullptr);
  ASSERT_TRUE(registry.ok());
  // The threshold arrives as JSON, so this run covers the reading of the arguments as well as the
  // scan.
  const commands::CommandCall call{"dedupe_scan", json::parse(R"({"threshold":0})").value(), "dedupe"};
  const commands::CommandReply reply = registry->run(*registry->find("dedupe_scan"), call);
  ASSERT_EQ(reply.kind, commands::CommandReply::Kind::kResult) << reply.json;
  // The expected text comes from a second scan. The report holds durations, so the two can be
  // equal only because the fixture's clock stands still.
  const auto expected = json::record_encode_checked(dedupe_scan_blocking(drt, 0).value());
  ASSERT_TRUE(expected);
  EXPECT_EQ(reply.json, *expected);
}

// Every name and kind is the command list's.
TEST_F(DedupeCommandsTest, TheFamilyPassesTheRegistrar) {
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  // Comparing with an empty list, instead of asking whether it is empty, makes a failure print the
  // departures.
  EXPECT_EQ(test::command_list_departures(*list, test::command_kinds_of(dedupe_command_entries(drt)), true),
            std::vector<std::string>{});
  commands::CommandRegistrar r;
  const Status st = r.add(dedupe_command_entries(drt));
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
}

}  // namespace
}  // namespace kst::desktop::dedupe
