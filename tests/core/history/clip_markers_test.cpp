/*
 * Pins down when one marker on a clip's name replaces another and how long markers live.
 * `marker_events_record` applies the precedence and also feeds deletions to the withheld names in
 * memory; `marker_events_prune_and_list` and `marker_events_cap_kind` later shrink the table by
 * age and by count. Stored rows are read through `marker` and the name set through
 * `file->withheld`, because the two differ when a write fails.
 */
#include "core/history/clip_markers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/history/withheld_names.hpp"
#include "tests/support/enum_words_check.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

class ClipMarkers : public test::HistoryFixture {
 protected:
  HistoryStore s = open();
  // Reads the table itself, so it shows what was stored and not what the recording call returned.
  // An absent row gives nullopt, and so does a statement that cannot be prepared or bound.
  std::optional<std::pair<std::string, std::int64_t>> marker(const std::string& name) {
    auto st = s.db.prepare("SELECT kind, ts_ms FROM marker_events WHERE name = ?1");
    if (!st.ok() || !st->bind(1, name).ok() || !*st->step()) return std::nullopt;
    return std::make_pair(*st->column_text(0), *st->column_int(1));
  }
};

TEST(ClipMarkerKinds, WordsBothWays) {
  test::expect_enum_words<MarkerKind>({{MarkerKind::kDel, "del"},
                                       {MarkerKind::kLocalDel, "localdel"},
                                       {MarkerKind::kPin, "pin"},
                                       {MarkerKind::kUnpin, "unpin"}},
                                      {"delete", "Pin", ""}, "one of `del`, `localdel`, `pin`, `unpin`");
  EXPECT_EQ(pin_marker_kind(true), "pin");
  EXPECT_EQ(pin_marker_kind(false), "unpin");
}

TEST_F(ClipMarkers, PrecedenceDelIsFinalLocalDelYieldsOnlyToDelTheRestByNewerTime) {
  struct Step {
    const char* kind;
    std::uint64_t ts;
    // Expected return value of `marker_events_record` for this step.
    bool written;
  };
  // A `del` wins whatever its time, so the stored time can go back: `pin` at 100 followed by `del`
  // at 50 leaves `del` at 50, and a `pin` at 200 is then refused.
  const struct {
    const char* what;
    std::vector<Step> steps;
    const char* final_kind;
    std::int64_t final_ts;
  } cases[] = {
      {"equal times do not replace", {{"pin", 100, true}, {"unpin", 100, false}}, "pin", 100},
      {"newer unpin wins", {{"pin", 100, true}, {"unpin", 101, true}}, "unpin", 101},
      {"older pin loses", {{"unpin", 100, true}, {"pin", 99, false}}, "unpin", 100},
      {"del beats an older time and is final", {{"pin", 100, true}, {"del", 50, true}, {"pin", 200, false}}, "del", 50},
      {"del is kept over localdel", {{"del", 5, true}, {"localdel", 500, false}}, "del", 5},
      {"localdel keeps out pins, yields to del",
       {{"localdel", 100, true}, {"pin", 500, false}, {"del", 10, true}},
       "del",
       10},
      {"a newer localdel replaces a pin", {{"pin", 100, true}, {"localdel", 101, true}}, "localdel", 101},
      {"an unknown kind writes nothing", {{"pin", 100, true}, {"purge", 200, false}}, "pin", 100},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own name, the first being 1-0a1b2c3d-0000.kst, so markers from earlier
    // cases in the same table play no part.
    const std::string name = std::to_string(++n) + "-0a1b2c3d-0000.kst";
    for (const auto& step : c.steps) {
      EXPECT_EQ(marker_events_record(s, name, step.kind, step.ts), step.written) << c.what << ": " << step.kind;
    }
    EXPECT_EQ(marker(name), std::make_pair(std::string(c.final_kind), c.final_ts)) << c.what;
  }
}

TEST_F(ClipMarkers, DeletionsJoinTheDeletedNamesEvenWhenTheirWriteFails) {
  EXPECT_TRUE(marker_events_record(s, "a", kMarkerLocalDel, 1));
  EXPECT_TRUE(file->withheld.is_withheld("a"));
  // A temporary trigger exists on this connection only. It aborts each insert into the table, so
  // the writes below fail while the rest of the store still works.
  ASSERT_TRUE(
      s.db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON marker_events BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
  // True although no row is written: the result says that the marker was accepted, not that it was
  // stored. The name is withheld all the same, so a failed write does not leave a deleted clip
  // visible.
  EXPECT_TRUE(marker_events_record(s, "b", kMarkerDel, 1));
  EXPECT_EQ(marker("b"), std::nullopt);
  EXPECT_TRUE(file->withheld.is_withheld("b"));
  EXPECT_TRUE(marker_events_record(s, "c", kMarkerPin, 1));
  EXPECT_FALSE(file->withheld.is_withheld("c"));
}

TEST_F(ClipMarkers, ThePruneDropsMonthOldMarkersButNeverLocalDel) {
  constexpr std::uint64_t kDay = 86'400'000, kNow = 2000 * kDay;
  marker_events_record(s, "old-pin", kMarkerPin, kNow - 31 * kDay);
  marker_events_record(s, "old-localdel", kMarkerLocalDel, kNow - 5 * 365 * kDay);
  marker_events_record(s, "new-del", kMarkerDel, kNow - kDay);
  // Exactly `kMarkerKeepMs` old still counts as young enough to stay.
  marker_events_record(s, "edge-unpin", kMarkerUnpin, kNow - kMarkerKeepMs);
  auto listed = marker_events_prune_and_list(s, kNow);
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // `old-localdel` is missing here although its row survives: the list leaves that kind out.
  EXPECT_EQ(listed, (std::vector<StoredMarker>{{"edge-unpin", "unpin", kNow - kMarkerKeepMs},
                                               {"new-del", "del", kNow - kDay}}));
  EXPECT_EQ(marker("old-pin"), std::nullopt);
  EXPECT_TRUE(marker("old-localdel"));
}

TEST_F(ClipMarkers, BeforeThirtyDaysAfterTheEpochNothingIsPruned) {
  marker_events_record(s, "a", kMarkerPin, 0);
  marker_events_record(s, "b", kMarkerLocalDel, 0);
  // The time given is smaller than the keep time. An unsigned subtraction would wrap to a huge
  // cutoff and make the marker at time 0 look expired.
  auto listed = marker_events_prune_and_list(s, 1000);
  EXPECT_EQ(listed, (std::vector<StoredMarker>{{"a", "pin", 0}}));
  EXPECT_TRUE(marker("b"));
}

TEST_F(ClipMarkers, TheLocalDelCapKeepsTheNewestHundredThousand) {
  // 100,000 markers at times 1..100000, written in one statement.
  ASSERT_TRUE(s.db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                        "INSERT INTO marker_events SELECT 'm' || i, 'localdel', i FROM n")
                  .ok());
  // Older than every localdel, so it would be the first to go if the cap counted all kinds
  // together.
  ASSERT_TRUE(s.db.exec("INSERT INTO marker_events VALUES ('pin-0', 'pin', 0)").ok());
  marker_events_cap_kind(s);
  EXPECT_EQ(**s.db.query_int("SELECT COUNT(*) FROM marker_events"), 100'001);
  // This makes 100,001, one above the cap, so the oldest, `m1` at time 1, goes and `m2` stays.
  marker_events_record(s, "m-newest", kMarkerLocalDel, 200'000);
  marker_events_cap_kind(s);
  EXPECT_EQ(**s.db.query_int("SELECT COUNT(*) FROM marker_events WHERE kind = 'localdel'"), 100'000);
  EXPECT_EQ(marker("m1"), std::nullopt);
  EXPECT_TRUE(marker("m2"));
  EXPECT_TRUE(marker("pin-0"));
}

TEST_F(ClipMarkers, WithheldNamesAreLocalOnlyAndDeletedOnes) {
  file->withheld.add_local_only("b");
  marker_events_record(s, "c", kMarkerDel, 1);
  EXPECT_FALSE(file->withheld.is_withheld("a"));
  EXPECT_TRUE(file->withheld.is_withheld("b"));
  EXPECT_TRUE(file->withheld.is_withheld("c"));
  // A new run's sets are filled again from the file by its first open.
  file = std::make_shared<HistoryFileState>();
  EXPECT_FALSE(file->withheld.is_withheld("c"));
  { HistoryStore again = open(); }
  EXPECT_TRUE(file->withheld.is_withheld("c"));
  // `b` was put in the set by hand without a row in the file, so nothing brings it back, while `c`
  // returns through its stored marker.
  EXPECT_FALSE(file->withheld.is_withheld("b"));
}

}  // namespace
}  // namespace kst::history
