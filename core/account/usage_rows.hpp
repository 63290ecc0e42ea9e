#pragma once
// The usage totals the usage view lists, declared once: the account server answers them for every
// device of the account, the local usage table for this one, and the pages read them unchanged.

#include <cstdint>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::account {

// Totals per category, transport and direction; the same keys on the server and the pages.
struct UsageAggRow {
  std::string category;
  std::string transport;
  std::string direction;  // "out" or "in"
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  friend bool operator==(const UsageAggRow&, const UsageAggRow&) = default;
};
json::RecordSpec kst_record(const UsageAggRow*);

// Totals per device, in the pages' form ("deviceId", "label", "bytesOut", "bytesIn").
struct UsageDeviceRow {
  std::string device_id;
  std::string label;
  std::uint64_t bytes_out = 0;
  std::uint64_t bytes_in = 0;
  friend bool operator==(const UsageDeviceRow&, const UsageDeviceRow&) = default;
};
json::RecordSpec kst_record(const UsageDeviceRow*);

// The same row as the server writes it ("device_id", "label", "bytes_out", "bytes_in"): read
// into these members and handed on as the row itself.
struct ServerUsageDeviceRow : UsageDeviceRow {};
json::RecordSpec kst_record(const ServerUsageDeviceRow*);

}  // namespace kst::account
