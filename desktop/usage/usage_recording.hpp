#pragma once
// What the features that move data and the LAN exchange do with the usage store: count one event
// of today's own row, and hand a peer this device's rows of the last 45 days. Counting never
// disturbs the feature that counts: every failure is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::usage {

// How far back the rows a peer receives reach.
inline constexpr std::int64_t kUsagePeerWindowSeconds = 3'888'000;  // 45 days

// One event of `bytes` in today's own row (UTC day of `now_s`); nothing without a database.
void usage_record(UsageStore& store, std::string_view category, std::string_view transport, std::string_view direction,
                  std::uint64_t bytes, std::int64_t now_s);

// This device's rows from the UTC day of `now_s` minus 45 days on, as the LAN payload (a JSON
// array without spaces); none when there is no row or no database, or the read failed.
std::optional<std::string> usage_own_rows_since(UsageStore& store, std::int64_t now_s);

}  // namespace kst::desktop::usage
