#pragma once
// The usage view: the relay quota (filesend::Usage), totals per category and per device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/account/usage_rows.hpp"
#include "core/filesend/usage_records.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::desktop::usage {

// The rows are the account module's, which the server's answer is read into.
using UsageAggRow = ::kst::account::UsageAggRow;
using UsageDeviceRow = ::kst::account::UsageDeviceRow;

// The result of `usage_detail`. `scope` is "device" or "all" as asked; `source` "server" or "local".
struct UsageDetail {
  std::string scope;
  std::uint32_t window_days = 0;
  bool linked = false;
  std::string source;
  std::optional<kst::filesend::Usage> quota;  // null when unavailable
  std::vector<UsageAggRow> rows;
  std::vector<UsageDeviceRow> devices;
  std::uint64_t peer_count = 0;  // distinct other devices in the local usage table
  friend bool operator==(const UsageDetail&, const UsageDetail&) = default;
};
json::RecordSpec kst_record(const UsageDetail*);

}  // namespace kst::desktop::usage
