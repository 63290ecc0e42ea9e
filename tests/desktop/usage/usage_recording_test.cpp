// Counting into today's own row and the rows a peer is handed, over an in-memory usage.db; and the
// upload's clean-up, which must not clear a count added after the rows were read.

#include "desktop/usage/usage_recording.hpp"

#include <gtest/gtest.h>

#include "desktop/usage/usage_queries.hpp"
#include "desktop/usage/usage_row.hpp"

namespace kst::desktop::usage {
namespace {

// 2026-03-14 23:59:59 UTC.
constexpr std::int64_t kLastSecond = 1773532799;

// Gives each test a fresh in-memory database. The id set in SetUp and the one dirty() asks for
// must match, or the recorded rows would not be found.
class UsageRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.db = std::move(usage_db_open()).value();
    store_.device_id = "own";
  }
  std::vector<UsageRow> dirty() { return usage_dirty_own_rows(store_.db->handle(), "own").value(); }
  UsageStore store_;
};

TEST_F(UsageRecordingTest, EventsOfOneUtcDayAddUpAndTheNextDayStartsARow) {
  // The first two events share a day, transport and direction, so they become one row: 100 + 20 =
  // 120 bytes, count 2, with reported_at taken from the later event.
  usage_record(store_, "clipboard", "folder", "out", 100, kLastSecond - 60);
  usage_record(store_, "clipboard", "folder", "out", 20, kLastSecond);
  // One second later is midnight UTC on 15 March, which opens a new row.
  usage_record(store_, "clipboard", "folder", "out", 5, kLastSecond + 1);
  // Recorded last but expected second: the rows come back by day first, then by transport within
  // the day.
  usage_record(store_, "clipboard", "lan", "in", 7, kLastSecond);
  const auto rows = dirty();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (UsageRow{"own", 20260314, "clipboard", "folder", "out", 120, 2, kLastSecond}));
  EXPECT_EQ(rows[1], (UsageRow{"own", 20260314, "clipboard", "lan", "in", 7, 1, kLastSecond}));
  EXPECT_EQ(rows[2], (UsageRow{"own", 20260315, "clipboard", "folder", "out", 5, 1, kLastSecond + 1}));
}

TEST_F(UsageRecordingTest, TheCleanUpKeepsWhatWasCountedAfterTheRead) {
  usage_record(store_, "filesend", "lan", "out", 10, kLastSecond - 10);
  usage_record(store_, "filesend", "relay", "out", 10, kLastSecond - 10);
  usage_record(store_, "filesend", "direct", "out", 10, kLastSecond - 10);
  // A copy of the rows as the upload would have sent them; the marking below passes these copies,
  // not the current rows.
  const auto read = dirty();
  ASSERT_EQ(read.size(), 3u);
  // Counted again while the upload ran: in the same second (reported_at unchanged) and later.
  usage_record(store_, "filesend", "lan", "out", 1, kLastSecond - 10);
  usage_record(store_, "filesend", "relay", "out", 1, kLastSecond - 5);
  // A row is cleared only if it still matches its copy. The direct row does. The relay row has a
  // later reported_at, and the lan row has the same second but count 2 against 1, so comparing the
  // time alone would lose that event.
  for (const auto& r : read) ASSERT_TRUE(usage_mark_pushed(store_.db->handle(), r).ok());
  auto left = dirty();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].transport, "lan");
  EXPECT_EQ(left[0].count, 2u);
  EXPECT_EQ(left[1].transport, "relay");
  // A row counted after it went up is dirty again, with the new second.
  for (const auto& r : left) ASSERT_TRUE(usage_mark_pushed(store_.db->handle(), r).ok());
  EXPECT_TRUE(dirty().empty());
  // The direct row was cleared at 10 bytes. Marking it pushed doesn't reset its total, so 3 more
  // make 13.
  usage_record(store_, "filesend", "direct", "out", 3, kLastSecond);
  left = dirty();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].reported_at, static_cast<std::uint64_t>(kLastSecond));
  EXPECT_EQ(left[0].bytes, 13u);
}

TEST_F(UsageRecordingTest, APeerGetsTheOwnRowsOfTheLast45DaysOnly) {
  // With no rows to hand over the result is empty, not a payload holding an empty array.
  EXPECT_FALSE(usage_own_rows_since(store_, kLastSecond).has_value());
  usage_record(store_, "clipboard", "lan", "out", 1, kLastSecond - kUsagePeerWindowSeconds - 86400);
  // Exactly one window old is still included, while the row a day older, with 1 byte, is left out.
  usage_record(store_, "clipboard", "lan", "out", 2, kLastSecond - kUsagePeerWindowSeconds);
  usage_record(store_, "clipboard", "lan", "out", 3, kLastSecond);
  // Inserted by SQL because usage_record files rows under the store's own id. It lies well inside
  // the window, so its absence below is due to whose row it is.
  ASSERT_EQ(sqlite3_exec(store_.db->handle(),
                         "INSERT INTO usage_daily (device_id, day, category, transport, direction, bytes, count,"
                         " reported_at) VALUES ('peer', 20260314, 'clipboard', 'lan', 'in', 9, 1, 5)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto payload = usage_own_rows_since(store_, kLastSecond);
  ASSERT_TRUE(payload.has_value());
  const auto rows = usage_rows_deserialize(*payload).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bytes, 2u);
  EXPECT_EQ(rows[1].bytes, 3u);
  // The payload is compact JSON, without spaces between tokens.
  EXPECT_EQ(payload->find(' '), std::string::npos);
}

TEST(UsageRecording, WithoutADatabaseNothingIsCountedAndNothingFails) {
  UsageStore off;
  off.device_id = "own";
  usage_record(off, "clipboard", "lan", "out", 1, kLastSecond);
  EXPECT_FALSE(usage_own_rows_since(off, kLastSecond).has_value());
}

}  // namespace
}  // namespace kst::desktop::usage
