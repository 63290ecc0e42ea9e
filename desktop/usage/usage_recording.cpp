/*
 * Counts one event and exports this device's rows for a peer. Both functions look at the database
 * handle only after taking the store's mutex, because closing or reopening the store swaps that
 * handle under the same mutex.
 */
#include "desktop/usage/usage_recording.hpp"

#include <algorithm>
#include <mutex>

#include "desktop/usage/usage_queries.hpp"
#include "desktop/usage/usage_row.hpp"

namespace kst::desktop::usage {

void usage_record(UsageStore& store, std::string_view category, std::string_view transport, std::string_view direction,
                  std::uint64_t bytes, std::int64_t now_s) {
  std::lock_guard l(store.m);
  if (!store.db) return;
  (void)usage_add(store.db->handle(), store.device_id, category, transport, direction, bytes, now_s);
}

std::optional<std::string> usage_own_rows_since(UsageStore& store, std::int64_t now_s) {
  // Rows carry whole days, so the window begins with the full UTC day its first second falls in.
  const std::int64_t since = usage_utc_day(std::max<std::int64_t>(0, now_s - kUsagePeerWindowSeconds));
  std::lock_guard l(store.m);
  if (!store.db) return std::nullopt;
  auto rows = usage_rows_since(store.db->handle(), store.device_id, since);
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return usage_rows_serialize(*rows);
}

}  // namespace kst::desktop::usage
