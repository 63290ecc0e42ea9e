#pragma once
// The usage view: the relay quota (filesend::Usage), totals per category and per device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/filesend/usage_records.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::usage {

// Totals per category, transport and direction; the words come from the usage recording.
struct UsageAggRow {
  std::string category;
  std::string transport;
  std::string direction;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  friend bool operator==(const UsageAggRow&, const UsageAggRow&) = default;
};
json::RecordSpec kst_record(const UsageAggRow*);

struct UsageDeviceRow {
  std::string device_id;
  std::string label;
  std::uint64_t bytes_out = 0;
  std::uint64_t bytes_in = 0;
  friend bool operator==(const UsageDeviceRow&, const UsageDeviceRow&) = default;
};
json::RecordSpec kst_record(const UsageDeviceRow*);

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
