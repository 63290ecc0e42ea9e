#pragma once
// The reads and writes of usage.db that the usage view and the upload to the account server make.
// Callers hold the store's mutex around each call; every function takes the open connection.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/usage/usage_payloads.hpp"
#include "desktop/usage/usage_row.hpp"

namespace kst::desktop::usage {

// The UTC day (year * 10000 + month * 100 + day) of a time in Unix seconds; before the epoch, 19700101.
std::int64_t usage_utc_day(std::int64_t unix_seconds);

// This device's own rows filed under `device_id` not yet uploaded, in key order.
Result<std::vector<UsageRow>> usage_dirty_own_rows(sqlite3* db, std::string_view device_id);
// Marks one uploaded row clean, unless it was recorded again after it was read: a later
// reported_at, or, within the same second, other bytes or count than the upload carried.
Status usage_mark_pushed(sqlite3* db, const UsageRow& row);
// Adds one event of `bytes` to today's row (the UTC day of `now_s`) of `device_id` for this
// category, transport and direction, and marks it for the next upload.
Status usage_add(sqlite3* db, std::string_view device_id, std::string_view category, std::string_view transport,
                 std::string_view direction, std::uint64_t bytes, std::int64_t now_s);
// This device's own rows filed under `device_id` from day `since` on, in key order.
Result<std::vector<UsageRow>> usage_rows_since(sqlite3* db, std::string_view device_id, std::int64_t since);
// How many device ids other than `device_id` have rows received from them.
Result<std::uint64_t> usage_other_device_count(sqlite3* db, std::string_view device_id);

struct UsageRollup {
  std::vector<UsageAggRow> rows;        // per category, transport and direction
  std::vector<UsageDeviceRow> devices;  // per device, empty label; empty unless every device was asked
};
// The sums over the rows from day `since` on: every device's when `all`, else this device's own
// (under whatever id it had when it recorded them).
Result<UsageRollup> usage_local_rollup(sqlite3* db, std::int64_t since, bool all);

}  // namespace kst::desktop::usage
