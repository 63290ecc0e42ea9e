/*
 * Drives the retention pass, history_enforce_limits, over clips of chosen age, size, type, pin
 * state and sensitivity, and compares the names it reports with the rows left in the store.
 * Sensitive clips get extra checks, because their removal also writes a marker and updates the
 * withheld state shared through the fixture's file. The last test runs random changes and compares
 * each pass with rules_over_snapshot, a plain restatement of the rules that reads every row.
 */
#include "core/history/retention.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

using test::sealed_clip;

// Sets drop the order, so comparisons do not depend on the order in which the pass reports names.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class Retention : public test::HistoryFixture {
 protected:
  HistoryStore s = open(HistoryOpenRole::kSyncLoop);
  // Sets exactly one of the two flags: sensitive when local_only is false, local-only when it is
  // true. Both kinds age under sensitive_ttl_ms. Inserting through history_insert_clip rather than
  // SQL also updates the withheld state.
  std::string add_sensitive(std::uint64_t ts, bool local_only) {
    auto clip = sealed_clip(ts, "text/plain");
    history_insert_clip(s, clip.name, static_cast<std::int64_t>(ts), clip.raw, !local_only, local_only);
    return clip.name;
  }
  std::set<std::string> names() {
    auto v = history_clip_names(s);
    return as_set(v);
  }
};

// Limit 2 in the first case: texts are exempt, so the images at indexes 1 and 3 fill the limit and
// 4 goes. In the second, a nonzero text age makes texts count, so 0 and 1 fill it. In the third,
// "Text/plain" and "texts/x" do not start with "text/" and fill it, so 3 goes.
TEST_F(Retention, TheCountLimitKeepsTheNewestCountedClips) {
  const struct {
    const char* what;
    std::vector<const char*> mimes;  // newest first, at times 10, 9, 8...
    std::uint64_t text_max_age_ms;
    std::vector<std::size_t> removed;  // indexes into mimes
  } cases[] = {
      {"text kept forever neither counts nor goes",
       {"text/plain", "image/png", "text/plain", "image/png", "image/png"},
       0,
       {4}},
      {"with a text age every clip counts",
       {"text/plain", "image/png", "text/plain", "image/png", "image/png"},
       1'000'000,
       {2, 3, 4}},
      {"a content type that is not text/ counts", {"text/plain", "Text/plain", "texts/x", "image/png"}, 0, {3}},
  };
  for (const auto& c : cases) {
    // Each case needs an empty store, since clips left by the previous one would count against the
    // limit.
    history_clear_all(s);
    std::vector<std::string> added;
    for (std::size_t i = 0; i < c.mimes.size(); ++i) added.push_back(add(s, 10 - i, c.mimes[i]));
    // At time 11 the text age of 1,000,000 is longer than the clock, so it removes nothing by
    // itself and only makes texts count.
    HistoryLimits l{.history_limit = 2, .text_max_age_ms = c.text_max_age_ms, .current_ms = 11};
    auto out = history_enforce_limits(s, l);
    std::set<std::string> want;
    for (auto i : c.removed) want.insert(added[i]);
    EXPECT_EQ(as_set(out.removed), want) << c.what;
    EXPECT_TRUE(out.removed_sensitive.empty()) << c.what;
    // The report alone is not enough: the drop in stored rows must match it too.
    EXPECT_EQ(added.size() - names().size(), want.size()) << c.what;
  }
}

TEST_F(Retention, PinnedClipsNeitherCountNorGo) {
  const auto pinned = add(s, 6, "image/png");
  history_set_pinned(s, pinned, true);
  add(s, 5, "image/png");
  add(s, 4, "image/png");
  const auto oldest = add(s, 3, "image/png");
  const auto old_pinned = add(s, 1, "image/png");
  history_set_pinned(s, old_pinned, true);
  // The age cutoff is 10 - 8 = 2. The clips at 5 and 4 fill the limit of 2, because the pinned one
  // at 6 does not count. The clip at 3 is within the age limit and goes by count alone.
  auto out = history_enforce_limits(s, {.history_limit = 2, .media_max_age_ms = 8, .current_ms = 10});
  EXPECT_EQ(out.removed, std::vector<std::string>{oldest});
  EXPECT_TRUE(names().contains(pinned));
  EXPECT_TRUE(names().contains(old_pinned));  // older than the age limit too
}

TEST_F(Retention, TheBudgetNeverRemovesTheNewestClip) {
  // Stored sizes 30, 4, 4 bytes, newest first.
  ASSERT_TRUE(s.db.exec("INSERT INTO clips (name, ts, raw, mime) VALUES "
                        "('c', 3, zeroblob(30), 'image/png'), ('b', 2, zeroblob(4), 'image/png'), "
                        "('a', 1, zeroblob(4), 'image/png')")
                  .ok());
  // Running totals from the newest are 30, 34 and 38, all over 10. The first is kept because it is
  // the newest; b and a go.
  auto out = history_enforce_limits(s, {.media_budget_bytes = 10, .current_ms = 5});
  EXPECT_EQ(as_set(out.removed), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(names(), (std::set<std::string>{"c"}));
  // Within the budget nothing more goes, and a pinned clip past it stays but still counts.
  ASSERT_TRUE(s.db.exec("INSERT INTO clips (name, ts, raw, pinned) VALUES ('p', 0, zeroblob(8), 1),"
                        "('d', 4, zeroblob(2), 0)")
                  .ok());
  // Newest first the order is now d, c, p with totals 2, 32 and 40. A total equal to the budget is
  // not over it.
  out = history_enforce_limits(s, {.media_budget_bytes = 40, .current_ms = 5});
  EXPECT_TRUE(out.removed.empty());
  // At c the total of 32 passes 31, and c is no longer the newest, so it goes. The pinned p stays
  // although its total is 40.
  out = history_enforce_limits(s, {.media_budget_bytes = 31, .current_ms = 5});
  EXPECT_EQ(out.removed, std::vector<std::string>{"c"});
}

TEST_F(Retention, AnExpiredSensitiveClipIsRecordedAsDeletedHereThenRemoved) {
  const auto sensitive = add_sensitive(1000, false);
  const auto local = add_sensitive(1001, true);
  const auto fresh = add_sensitive(9000, true);
  EXPECT_TRUE(file->withheld.is_withheld(local));
  // The cutoff is 10,000 - 5,000 = 5,000, so the clips at 1000 and 1001 have expired and the one
  // at 9000 has not.
  auto out = history_enforce_limits(s, {.sensitive_ttl_ms = 5000, .current_ms = 10'000});
  EXPECT_EQ(as_set(out.removed), (std::set<std::string>{sensitive, local}));
  EXPECT_EQ(as_set(out.removed_sensitive), as_set(out.removed));
  EXPECT_EQ(names(), (std::set<std::string>{fresh}));
  EXPECT_TRUE(marker_events_has_localdel(s, sensitive));
  EXPECT_TRUE(marker_events_has_localdel(s, local));
  // Once the row is gone the name leaves the local-only set but stays marked as deleted.
  EXPECT_FALSE(file->withheld.local_only().lock()->contains(local));
  EXPECT_TRUE(file->withheld.is_deleted(local));
  // It is never stored again.
  auto again = sealed_clip(1001, "text/plain");
  history_insert_clip(s, local, 1001, again.raw, false, true);
  EXPECT_EQ(names(), (std::set<std::string>{fresh}));
}

TEST_F(Retention, ASensitiveClipWhoseMarkerCannotBeWrittenIsOnlyHidden) {
  const auto local = add_sensitive(1000, true);
  // The trigger aborts inserts into marker_events only, so the marker write fails while the clips
  // table still works. Being temporary, it belongs to this connection.
  ASSERT_TRUE(
      s.db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON marker_events BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
  auto out = history_enforce_limits(s, {.sensitive_ttl_ms = 5000, .current_ms = 10'000});
  // The name is reported as removed although its row is still stored, so out.removed is not proof
  // that the row is gone.
  EXPECT_EQ(out.removed, std::vector<std::string>{local});
  EXPECT_EQ(out.removed_sensitive, std::vector<std::string>{local});
  EXPECT_TRUE(names().contains(local));  // the row stays for the next pass
  EXPECT_TRUE(file->withheld.is_deleted(local));
  // Unlike after a completed removal, the name stays in the local-only set while its row remains.
  EXPECT_TRUE(file->withheld.local_only().lock()->contains(local));
  EXPECT_TRUE(
      log->contains("error: 1 expired sensitive clip(s) could not be recorded as deleted; expired for this "
                    "session, retrying next prune"));
  EXPECT_TRUE(history_list_page(s, std::nullopt, 10, ClipAudience::kThisDevice).empty());
  ASSERT_TRUE(s.db.exec("DROP TRIGGER temp.refuse").ok());
  // With the trigger gone the same call finishes the job, and it reports the name a second time.
  out = history_enforce_limits(s, {.sensitive_ttl_ms = 5000, .current_ms = 10'000});
  EXPECT_EQ(out.removed, std::vector<std::string>{local});
  EXPECT_TRUE(names().empty());
}

TEST_F(Retention, ASensitiveClipAlreadyDeletedEverywhereIsRemovedUnderItsDelMarker) {
  const auto sensitive = add_sensitive(1000, false);
  // An existing kMarkerDel marker is enough for the removal: the pass adds no local one beside it.
  marker_events_record(s, sensitive, kMarkerDel, 1);
  auto out = history_enforce_limits(s, {.sensitive_ttl_ms = 5000, .current_ms = 10'000});
  EXPECT_EQ(out.removed, std::vector<std::string>{sensitive});
  EXPECT_FALSE(marker_events_has_localdel(s, sensitive));
  EXPECT_TRUE(names().empty());
}

TEST_F(Retention, PendingCapturesAreStoredOrOncePastTheirLimitDropped) {
  // With the table renamed away the inserts cannot store a row, so both captures wait in s.pending
  // until the name is restored.
  ASSERT_TRUE(s.db.exec("ALTER TABLE clips RENAME TO clips_away").ok());
  const auto expired = add_sensitive(1000, true);
  const auto young = add_sensitive(9000, false);
  ASSERT_EQ(s.pending->lock()->size(), 2u);
  ASSERT_TRUE(s.db.exec("ALTER TABLE clips_away RENAME TO clips").ok());
  // The pass empties the pending list in two ways. The capture at 1000 is past the cutoff of 5,000
  // and is dropped without ever having a row, yet it is still reported as removed; the one at 9000
  // is stored.
  auto out = history_enforce_limits(s, {.sensitive_ttl_ms = 5000, .current_ms = 10'000});
  EXPECT_EQ(out.removed, std::vector<std::string>{expired});
  EXPECT_EQ(out.removed_sensitive, std::vector<std::string>{expired});
  EXPECT_TRUE(log->contains("error: 1 sensitive clip(s) expired without a history row (database writes failing)"));
  EXPECT_EQ(names(), (std::set<std::string>{young}));
  EXPECT_TRUE(file->withheld.is_deleted(expired));
  EXPECT_FALSE(file->withheld.local_only().lock()->contains(expired));
  EXPECT_TRUE(s.pending->lock()->empty());
}

TEST_F(Retention, NoLimitsRemoveNothingAndTimesBeforeALimitAreNotOld) {
  add(s, 1, "image/png");
  add(s, 2, "text/plain");
  // Limits left at zero are switched off, so even clips nearly 1,000,000 ms old stay.
  auto out = history_enforce_limits(s, {.current_ms = 1'000'000});
  EXPECT_TRUE(out.removed.empty() && out.removed_sensitive.empty());
  // The clock, 10, is smaller than the age of 50, so nothing can be old enough yet.
  out = history_enforce_limits(s, {.media_max_age_ms = 50, .text_max_age_ms = 50, .current_ms = 10});
  EXPECT_TRUE(out.removed.empty());
  EXPECT_EQ(names().size(), 2u);
}

// The rules as stated over a snapshot of every row, newest first (equal times by name descending).
std::set<std::string> rules_over_snapshot(sqlite::Connection& db, const HistoryLimits& l) {
  struct Snap {
    std::string name;
    std::int64_t ts;
    std::uint64_t size;
    bool pinned, text, sensitive;
  };
  std::vector<Snap> snaps;
  auto st = db.prepare(
      "SELECT name, ts, LENGTH(raw), pinned, mime, sensitive, local_only FROM clips ORDER BY ts DESC, name DESC");
  while (*st->step()) {
    const auto mime = *st->column_opt_text(4);
    // A null mime is not text, and the prefix test is case-sensitive. The sensitive flag here also
    // covers local-only rows.
    snaps.push_back({*st->column_text(0), *st->column_int(1), static_cast<std::uint64_t>(*st->column_int(2)),
                     *st->column_int(3) != 0, mime && mime->starts_with("text/"),
                     *st->column_int(5) != 0 || *st->column_int(6) != 0});
  }
  // The cutoff stops at 0 when the limit exceeds the clock. With clock 4000 and limit 3000 it is
  // 1000, and a clip at exactly 1000 stays because the comparison is strict.
  const auto cutoff = [&](std::uint64_t lim) {
    return static_cast<std::int64_t>(l.current_ms < lim ? 0 : l.current_ms - lim);
  };
  std::set<std::string> out;
  for (const auto& x : snaps) {
    // With the sensitive limit off, a sensitive clip falls back to the text or media age.
    const std::uint64_t lim = x.sensitive && l.sensitive_ttl_ms ? l.sensitive_ttl_ms
                              : x.text                          ? l.text_max_age_ms
                                                                : l.media_max_age_ms;
    if (!x.pinned && lim != 0 && x.ts < cutoff(lim)) out.insert(x.name);
  }
  if (l.history_limit != 0) {
    std::uint64_t counter = l.history_limit;
    bool reached = false;
    for (const auto& x : snaps) {
      // Sensitive text counts even when ordinary text is kept forever.
      const bool exempt = x.text && !x.sensitive && l.text_max_age_ms == 0;
      if (reached) {
        if (!x.pinned && !exempt) out.insert(x.name);
      } else if (!x.pinned && !exempt && --counter == 0) {
        reached = true;
      }
    }
  }
  if (l.media_budget_bytes != 0) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < snaps.size(); ++i) {
      // A sum that wraps comes out smaller than before and is pinned to UINT64_MAX, so it stays
      // over the budget.
      total = total + snaps[i].size < total ? UINT64_MAX : total + snaps[i].size;
      if (i > 0 && !snaps[i].pinned && total > l.media_budget_bytes) out.insert(snaps[i].name);
    }
  }
  return out;
}

// The pass keeps the rows' facts between runs instead of reading every row; whatever changes the
// rows in between, its choice must be what the rules give over a fresh snapshot.
TEST_F(Retention, TheKeptViewChoosesWhatTheRulesGiveOverAFreshSnapshot) {
  HistoryStore other = open();
  ASSERT_TRUE(s.db.exec("PRAGMA synchronous = OFF").ok());  // speed only: nothing here needs durability
  // The fixed seed lets a failing round be reproduced.
  std::mt19937 rng(7);
  const char* kMimes[] = {"text/plain", "image/png", "application/x-kestralon-files"};
  std::vector<std::string> live;
  std::size_t removed_total = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t ts = 1000 + rng() % 3000;
    const unsigned what = rng() % 10;
    if (what < 6 || live.empty()) {
      auto clip = sealed_clip(ts, kMimes[rng() % 3], rng() % 300, "0a1b2c3d", rng() % 0xffff);
      const bool sensitive = rng() % 5 == 0, local = rng() % 7 == 0;
      history_insert_clip(s, clip.name, static_cast<std::int64_t>(ts), clip.raw, sensitive, local);
      // Names are not taken out of live when their clips go, so later pins and deletes also hit
      // rows that no longer exist.
      live.push_back(clip.name);
    } else if (what < 8) {
      history_set_pinned(s, live[rng() % live.size()], rng() % 2 == 0);
    } else if (what < 9) {
      history_delete_clip(s, live[rng() % live.size()]);
    } else {
      // Another store of the process changes a row behind this one's back.
      history_set_pinned(other, live[rng() % live.size()], true);
    }
    const HistoryLimits l{.history_limit = 30 + rng() % 20,
                          .media_budget_bytes = rng() % 2 ? 9'000 + rng() % 4000 : 0,
                          .media_max_age_ms = 3000,
                          .text_max_age_ms = rng() % 2 ? 0u : 4000u,
                          .sensitive_ttl_ms = rng() % 2 ? 0u : 2000u,
                          .current_ms = 4000 + static_cast<std::uint64_t>(round) * 5};
    // This must run before the pass, which deletes the very rows the rules are judged on.
    const auto expected = rules_over_snapshot(s.db, l);
    const auto got = as_set(history_enforce_limits(s, l).removed);
    ASSERT_EQ(got, expected) << "round " << round;
    removed_total += got.size();
  }
  EXPECT_GT(removed_total, 50u);  // the rules did bite
}

}  // namespace
}  // namespace kst::history
