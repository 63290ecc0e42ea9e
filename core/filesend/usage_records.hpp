#pragma once
// The file-send usage summary as the account server reports it under /usage and as the usage
// commands hand it to the pages unchanged (snake_case keys, every key required).

#include <cstdint>

#include "core/json/codec_fwd.hpp"

namespace kst::filesend {

struct UsageRelay {
  std::uint64_t used_today = 0;          // bytes relayed today
  std::uint64_t cap = 0;                 // daily allowance in bytes; 0: no limit
  std::uint64_t transfer_max_bytes = 0;  // largest relayed transfer; 0: no limit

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

struct Usage {
  std::uint64_t day = 0;  // the server's accounting day
  std::uint32_t window_days = 0;
  UsageRelay relay;
  UsageTotals totals;

  friend bool operator==(const Usage&, const Usage&) = default;
};

json::RecordSpec kst_record(const Usage*);

}  // namespace kst::filesend
