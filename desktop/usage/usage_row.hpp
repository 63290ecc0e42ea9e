#pragma once
// One row of the daily usage statistics as devices exchange them on the LAN. A row is keyed by
// (device_id, day, category, transport, direction); a receiving device replaces its stored copy of
// another device's row only with one whose reported_at is greater. The texts are not checked here:
// a newer peer may count categories this one does not know.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::desktop::usage {

struct UsageRow {
  std::string device_id;
  std::int64_t day = 0;   // UTC date as year * 10000 + month * 100 + day
  std::string category;   // "clipboard", "filesend", "foldersync"
  std::string transport;  // "folder", "webdav", "lan", "direct", "relay", "local"
  std::string direction;  // "in", "out"
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  std::uint64_t reported_at = 0;  // seconds since the Unix epoch

  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

json::RecordSpec kst_record(const UsageRow*);

// The LAN usage payload: a bare JSON array of rows.
Result<std::vector<UsageRow>> usage_rows_deserialize(std::string_view payload);
std::string usage_rows_serialize(const std::vector<UsageRow>& rows);

}  // namespace kst::desktop::usage
