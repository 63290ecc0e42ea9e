/*
 * Drives the history commands against a temporary database, an in-memory queue of recent entries
 * and a fake sync loop. Entries are usually made by remember(), which seals a clip, stores it and
 * queues it, so a command can go from id to name to decrypted bytes. Deletes, pins and copies are
 * observed as requests the loop recorded, while loads, previews and searches decrypt through
 * whatever engine sits in the slot. Tests swap or empty the loop and engine slots midway to reach
 * the failure answers, so the order of steps within a test matters.
 */
#include "desktop/history/history_commands.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/clip/png.hpp"
#include "core/history/clip_rows.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

using test_support::FakeActivation;

class HistoryCommandsTest : public test_support::HistoryRuntimeFixture {};

// Reduces a result of whatever value type to its error text, so success compares equal to an empty
// string.
template <class T>
std::string message_of(const commands::CmdResult<T>& r) {
  return r.ok() ? "" : r.error().message;
}

TEST_F(HistoryCommandsTest, GetHistoryPutsPinnedFirstAndShowsDisplayLimitUnpinned) {
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.display_limit = 10; }).ok());
  for (int i = 0; i < 23; ++i) {
    HistoryEntry e;
    e.id = 100 + static_cast<std::uint64_t>(i);
    e.name = "n" + std::to_string(i);
    e.pinned = i % 7 == 3;  // 3, 10, 17
    shared.recent.lock()->push_back(e);
  }
  // The limit of 10 applies to unpinned entries only: 3 pinned plus 10 unpinned gives 13 rows, and
  // each group keeps the order of the queue.
  const auto list = get_history(rt).value();
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[0].id, 103u);
  EXPECT_EQ(list[1].id, 110u);
  EXPECT_EQ(list[2].id, 117u);
  EXPECT_EQ(list[3].id, 100u);
  EXPECT_EQ(list[12].id, 111u);  // tenth unpinned: 100,101,102,104..109,111
}

TEST_F(HistoryCommandsTest, DeleteAndPinGoToTheLoop) {
  const auto e = remember(1000, "text/plain", "hello");
  // The setting is read at each call: the same command posts a local delete while it is off and a
  // delete everywhere once it is on. The entry stays in the queue, since the fake loop only
  // records, so one id serves all three calls.
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.delete_everywhere = false; }).ok());
  EXPECT_TRUE(delete_history_item(rt, e.id).ok());
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.delete_everywhere = true; }).ok());
  EXPECT_TRUE(delete_history_item(rt, e.id).ok());
  EXPECT_TRUE(set_clip_pinned(rt, e.id, true).ok());
  ASSERT_EQ(loop->requests.size(), 3u);
  EXPECT_EQ(std::get<DeleteLocalRequest>(loop->requests[0]).name, e.name);
  EXPECT_EQ(std::get<DeleteEverywhereRequest>(loop->requests[1]).name, e.name);
  EXPECT_TRUE(std::get<PinChangeRequest>(loop->requests[2]).pinned);

  // An id found neither in the queue nor among the search ids is an error, even when the change
  // would be to unpin.
  EXPECT_EQ(message_of(delete_history_item(rt, 999)), "No such history item.");
  EXPECT_EQ(message_of(set_clip_pinned(rt, 999, false)), "No such history item.");
  // A search hit outside the queue resolves through the search ids; with no loop, still null.
  search_ids.add(555, {e.name, "text/plain"});
  *loop_slot.lock() = nullptr;
  EXPECT_TRUE(set_clip_pinned(rt, 555, false).ok());
}

TEST_F(HistoryCommandsTest, MediaUsageFloorsTheBudget) {
  remember(1, "image/png", std::string(3000, 'x'));
  ASSERT_TRUE(settings.store
                  ->change([](settings::AppConfig& c) {
                    c.media_budget_bytes = 200ull * 1048576;
                    c.media_max_age_days = 12;
                  })
                  .ok());
  const auto u = media_usage(rt).value();
  // The configured 200 MiB is 209715200 bytes, but the answer is 201 MiB, or 201 * 1048576 =
  // 210763776: a smaller setting is raised to that floor.
  EXPECT_EQ(u.budget_bytes, 210763776u);
  EXPECT_EQ(u.max_age_days, 12u);
  // Usage counts the stored, sealed clip, so it is larger than the 3000 bytes of payload.
  EXPECT_GT(u.used_bytes, 3000u);
  rt.history_db.reset();
  EXPECT_EQ(media_usage(rt).error().message, "No history database.");
}

// Malformed names are reported before missing clips, and missing clips before pinned ones. No
// answer means that no rule objects to the removal.
TEST(ClipRemovalCheck, FirstFailingRuleDecides) {
  const std::string clip_a = "1700000000000-0a1b2c3d-0001.kst", clip_b = "1700000000001-0a1b2c3d-0002.kst";
  auto lookup = [&](std::string_view n) {
    if (n == clip_a) return ClipPresence::kPinned;
    if (n == clip_b) return ClipPresence::kUnpinned;
    return ClipPresence::kAbsent;
  };
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> answer;
  };
  // The pinned clip_a sits in each failing row, so the earlier rules are seen to win over it. The
  // number in a message covers only the names that break that rule: 1, though two were passed.
  const Case cases[] = {
      {{}, std::nullopt},
      {{clip_b}, std::nullopt},
      {{"not a clip", clip_a}, "1 of these are not clip names. Scan again and retry."},
      {{"1700000000002-0a1b2c3d-0003.kst", clip_a},
       "1 of these clips are no longer in your history. Scan again and retry."},
      {{clip_b, clip_a}, "Pinned clips are never removed. Unpin them first."},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_removal_check(c.names, lookup), c.answer);
}

TEST_F(HistoryCommandsTest, LoadClipSaysWhyNot) {
  const auto e = remember(5, "text/plain", "secret words");
  auto ok = history_load_clip(rt, e.name);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(std::string(ok.value().begin(), ok.value().end()), "secret words");
  // An empty name gets general wording, since there is nothing to quote; the next call has a name
  // and its message repeats it.
  EXPECT_EQ(history_load_clip(rt, "").error().message(),
            "This clip's contents are no longer available on this device.");
  EXPECT_EQ(history_load_clip(rt, "9-0a1b2c3d-0000.kst").error().message(),
            "Clip 9-0a1b2c3d-0000.kst is no longer available on this device.");
  *engine_slot.lock() = std::make_shared<KeyringClipOpener>(crypto::VaultKeyring{});  // another key
  // The clip is still stored, so this failure comes from decryption, not from a missing row.
  EXPECT_FALSE(history_load_clip(rt, e.name).ok());
  *engine_slot.lock() = nullptr;
  EXPECT_EQ(history_load_clip(rt, e.name).error().message(), "Sync is not running.");
}

TEST_F(HistoryCommandsTest, PreviewCutsTextAndThumbnailsImages) {
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += (i % 2 ? "\xc3\xa9" : "a");  // mixed one- and two-byte characters
  const auto t = remember(1, "text/plain", long_text);
  const auto p = preview_history_item(rt, t.id).value();
  EXPECT_EQ(p.kind, PreviewKind::kText);
  // The cut counts characters, not bytes. The first 4000 are 2000 one-byte and 2000 two-byte
  // characters, hence 2000 + 4000 = 6000 bytes, and no character is split.
  EXPECT_EQ(utf8::count(p.text), 4000u);
  EXPECT_EQ(p.text, long_text.substr(0, 6000));

  const auto html = remember(2, "text/html", "<b>x</b>");
  // HTML is not shown as text; it gets the kind that carries no content.
  EXPECT_EQ(preview_history_item(rt, html.id).value(), history_preview_other());

  clip::RgbaImage img{1024, 256, Bytes(1024 * 256 * 4, 0x80)};
  const Bytes png = clip::png_encode(img).value();
  const auto i = remember(3, "image/png", std::string(png.begin(), png.end()));
  const auto ip = preview_history_item(rt, i.id).value();
  ASSERT_EQ(ip.kind, PreviewKind::kImage);
  const auto thumb = clip::png_decode_rgba(base64_decode(ip.image_b64).value()).value();
  // The longer side comes down to 512 and the ratio is kept: 1024 x 256 is halved to 512 x 128.
  EXPECT_EQ(thumb.width, 512u);
  EXPECT_EQ(thumb.height, 128u);

  const auto broken = remember(4, "image/png", "not a png");
  const auto err = preview_history_item(rt, broken.id);
  ASSERT_FALSE(err.ok());
  // A clip that decrypts but does not decode is an error with its own context, not a preview of
  // the other kind.
  EXPECT_EQ(err.error().context, "clip_preview");
  EXPECT_TRUE(err.error().message.starts_with("Could not render this image: "));
  // Only the queue counts: a search id does not preview.
  search_ids.add(777, {t.name, "text/plain"});
  EXPECT_EQ(preview_history_item(rt, 777).error().message, "No such history item.");
}

TEST_F(HistoryCommandsTest, CopyWaitsForTheLoopAndTellsTimeOutsApart) {
  const auto e = remember(1, "text/plain", "copy me");
  EXPECT_TRUE(copy_history_item(rt, e.id).ok());
  ASSERT_EQ(loop->activations.size(), 1u);
  EXPECT_EQ(loop->activations[0].first, "text/plain");
  EXPECT_EQ(std::string(loop->activations[0].second.begin(), loop->activations[0].second.end()), "copy me");
  // Exact equality works because the manual clock does not move while the fake loop answers at
  // once.
  EXPECT_EQ(loop->deadlines[0], clock.monotonic() + std::chrono::seconds(15));

  loop->activation = FakeActivation::kFail;
  EXPECT_EQ(message_of(copy_history_item(rt, e.id)), "Clipboard refused the write.");

  // Still starting: retryable, names the loading; after start-up: the plain time-out.
  loop->activation = FakeActivation::kIgnorePastDeadline;
  // This mode starts the thread that advances the clock, so the 15 second wait runs out within
  // milliseconds of real time.
  auto r = activate_clipboard(rt, "text/plain", Bytes{1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Kestralon is still loading your clip history. Try again in a moment.");
  EXPECT_TRUE(r.error().retryable);
  EXPECT_EQ(r.error().context, "activate_clipboard");
  EXPECT_EQ(r.error().detail, "");
  // The loop behaves as before; this flag alone changes the message and makes the error no longer
  // retryable.
  shared.loop_ready = true;
  r = activate_clipboard(rt, "text/plain", Bytes{1});
  EXPECT_EQ(r.error().message, "Timed out waiting for the system clipboard.");
  EXPECT_FALSE(r.error().retryable);

  // A loop that closes the reply without answering counts as a time-out; one that has ended
  // answers at once.
  loop->stop_time();
  // With the clock stopped, no deadline can pass, so the answer below can come only from the
  // closed reply.
  loop->activation = FakeActivation::kDrop;
  EXPECT_EQ(message_of(activate_clipboard(rt, "text/plain", Bytes{1})), "Timed out waiting for the system clipboard.");
  // From here the fake loop refuses the post itself, which is told apart from both a time-out and
  // an empty slot.
  loop->gone = true;
  EXPECT_EQ(message_of(activate_clipboard(rt, "text/plain", Bytes{1})),
            "The sync engine stopped before activating the clipboard.");
  *loop_slot.lock() = nullptr;
  EXPECT_EQ(message_of(activate_clipboard(rt, "text/plain", Bytes{1})), "Sync is not running.");
}

TEST_F(HistoryCommandsTest, MarkSavedTouchesOnlyKnownEntries) {
  const auto e = remember(1, "application/x-kestralon-file", "x");
  history_mark_saved(rt, 4242, "/tmp/nowhere");
  {
    // The block limits this store's life to the check, so it is gone before the second mark
    // writes.
    auto store = open();
    EXPECT_EQ(kst::history::history_visible_clip(store, e.name, kst::history::ClipAudience::kThisDevice)->saved_path,
              std::nullopt);
  }
  history_mark_saved(rt, e.id, "/tmp/saved.bin");
  // The path has to reach both places: the queue entry, read here, and the database row, read
  // below through a newly opened store.
  EXPECT_EQ(shared.recent.lock()->front().saved_path, "/tmp/saved.bin");
  EXPECT_TRUE(shared.recent.lock()->front().saved);
  auto store = open();
  EXPECT_EQ(kst::history::history_visible_clip(store, e.name, kst::history::ClipAudience::kThisDevice)->saved_path,
            "/tmp/saved.bin");
}

// The engine's keys as the search sees them: counts the copies taken and the clips opened through
// the engine itself (there should be none while a copy serves).
struct CountingEngine final : ClipOpener {
  Result<format::OpenedClip> open_clip(ByteView sealed) override {
    ++engine_opens;
    return inner.open_clip(sealed);
  }
  Result<std::unique_ptr<ClipOpener>> snapshot() override {
    ++snapshots;
    // The attempt is counted before it fails, so snapshots counts requests for a copy, not copies
    // handed out.
    if (poisoned) return Error("Sync engine is busy.");
    struct Copy final : ClipOpener {
      // The copy refers back to the engine for its keys and counters, so it must not outlive the
      // engine that made it.
      explicit Copy(CountingEngine& e) : owner(e) {}
      Result<format::OpenedClip> open_clip(ByteView sealed) override {
        ++owner.copy_opens;
        return owner.inner.open_clip(sealed);
      }
      CountingEngine& owner;
    };
    return std::unique_ptr<ClipOpener>(std::make_unique<Copy>(*this));
  }
  KeyringClipOpener inner{test_support::fixture_keyring()};
  int engine_opens = 0, copy_opens = 0, snapshots = 0;
  bool poisoned = false;
};

TEST_F(HistoryCommandsTest, SearchHistoryThroughTheFamily) {
  auto engine = std::make_shared<CountingEngine>();
  *engine_slot.lock() = engine;
  const auto in_queue = remember(3, "text/plain", "Quarterly Invoice");
  {
    auto store = open();
    // This clip goes into the database only, never into the queue, so finding it requires a search
    // of the stored rows.
    auto older = test_support::sealed_payload(2, "text/plain",
                                              ByteView(reinterpret_cast<const std::uint8_t*>("old invoice"), 11), 2);
    kst::history::history_insert_clip(store, older.name, 2, older.raw, false, false);
  }
  const auto r = call("search_history", R"({"query":"invoice","limit":200,"offset":0})");
  ASSERT_TRUE(r.resolved()) << r.json;
  // The lowercase query matches Invoice, so case is ignored. The newer clip comes first and keeps
  // the id it has in the queue.
  EXPECT_TRUE(r.json.starts_with(R"([{"id":)" + std::to_string(in_queue.id) + R"(,"name":")")) << r.json;
  EXPECT_NE(r.json.find(R"("preview":"old invoice","saved":true,"saved_path":null,"pinned":false,"thumb":null})"),
            std::string::npos)
      << r.json;
  EXPECT_EQ(engine->snapshots, 1);
  EXPECT_EQ(engine->engine_opens, 0);  // decrypted with the copy, never under the engine's lock
  // One opening for each of the two clips. The number must not grow on the second search, which
  // also shows that the cache outlasts the copy it was filled through.
  EXPECT_EQ(engine->copy_opens, 2);
  // A second search finds both texts in the cache.
  ASSERT_TRUE(call("search_history", R"({"query":"INVOICE","limit":200,"offset":0})").resolved());
  EXPECT_EQ(engine->copy_opens, 2);
  EXPECT_TRUE(settings.log->contains("search: scanned 3 decrypted 0 matched 2 returned 2 truncated false in 0 ms"))
      << testing::PrintToString(settings.log->lines());
  // The hit outside the queue resolves by its id; the queue's own hit is not registered twice.
  const auto hits = search_history(rt, "old", 200, 0).value();
  ASSERT_EQ(hits.size(), 1u);
  // The id came from the search, not the queue, and leads back to the clip's name and type, which
  // is what lets other commands act on such a hit.
  EXPECT_EQ(history_item_lookup(rt, hits[0].id), (ClipRef{hits[0].name, "text/plain"}));
  EXPECT_EQ(search_ids.find(in_queue.id), std::nullopt);

  // A no-break space counts as blank too, so this query is empty after trimming and matches
  // nothing rather than everything.
  EXPECT_TRUE(search_history(rt, " \u00a0", 200, 0).value().empty());
  // Failing to take a copy ends the search with the engine's own message; there is no fallback to
  // opening clips through the engine.
  engine->poisoned = true;
  EXPECT_EQ(message_of(search_history(rt, "x", 200, 0)), "Sync engine is busy.");
  *engine_slot.lock() = nullptr;
  EXPECT_TRUE(search_history(rt, "  ", 200, 0).value().empty());  // answered before the engine is asked
  EXPECT_EQ(message_of(search_history(rt, "x", 200, 0)), "Sync is not running.");
}

}  // namespace
}  // namespace kst::desktop::history
