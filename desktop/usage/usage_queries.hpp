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

// This device's rows not yet uploaded, in key order.
Result<std::vector<UsageRow>> usage_dirty_own_rows(sqlite3* db, std::string_view device_id);
// Marks one uploaded row clean, unless it was recorded again after it was read (a later reported_at).
Status usage_mark_pushed(sqlite3* db, const UsageRow& row);
// Adds `bytes` and one more transfer to this device's row of that day, category, transport and
// direction (made when missing), stamped `reported_at` (Unix seconds) and left to be uploaded.
Status usage_record(sqlite3* db, const UsageRow& key, std::uint64_t bytes);
// How many device ids other than `device_id` have rows.
Result<std::uint64_t> usage_other_device_count(sqlite3* db, std::string_view device_id);

struct UsageRollup {
  std::vector<UsageAggRow> rows;        // per category, transport and direction
  std::vector<UsageDeviceRow> devices;  // per device, empty label; empty unless every device was asked
};
// The sums over the rows from day `since` on: every device's when `all`, else only `device_id`'s.
Result<UsageRollup> usage_local_rollup(sqlite3* db, std::string_view device_id, std::int64_t since, bool all);

}  // namespace kst::desktop::usage
