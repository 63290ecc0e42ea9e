#pragma once
// The usage view: relay quota, totals per category and per device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::desktop {

struct UsageRelay {
  std::uint64_t used_today = 0;
  std::uint64_t cap = 0;
  std::uint64_t transfer_max_bytes = 0;
  friend bool operator==(const UsageRelay&, const UsageRelay&) = default;
};
json::RecordSpec kst_record(const UsageRelay*);

struct UsageTotals {
  std::uint64_t sent_count = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t recv_count = 0;
  std::uint64_t recv_bytes = 0;
  std::uint64_t ok_count = 0;
  std::uint64_t fail_count = 0;
  std::uint64_t relay_bytes = 0;
  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};
json::RecordSpec kst_record(const UsageTotals*);

// The relay quota (snake_case keys).
struct Usage {
  std::uint64_t day = 0;
  std::uint32_t window_days = 0;
  UsageRelay relay;
  UsageTotals totals;
  friend bool operator==(const Usage&, const Usage&) = default;
};
json::RecordSpec kst_record(const Usage*);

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
  std::optional<Usage> quota;  // null when unavailable
  std::vector<UsageAggRow> rows;
  std::vector<UsageDeviceRow> devices;
  std::uint64_t peer_count = 0;  // distinct other devices in the local usage table
  friend bool operator==(const UsageDetail&, const UsageDetail&) = default;
};
json::RecordSpec kst_record(const UsageDetail*);

}  // namespace kst::desktop
