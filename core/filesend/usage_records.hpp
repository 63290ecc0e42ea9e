#pragma once
// The file-send usage summary as the account server reports it under /usage and as the usage
// commands hand it to the pages unchanged (snake_case keys, every key required).

#include <cstdint>

#include "core/json/codec.hpp"

namespace kst::filesend {

struct UsageRelay {
  std::uint64_t used_today = 0;          // bytes relayed today
  std::uint64_t cap = 0;                 // daily allowance in bytes; 0: no limit
  std::uint64_t transfer_max_bytes = 0;  // largest relayed transfer; 0: no limit

  friend bool operator==(const UsageRelay&, const UsageRelay&) = default;
};

inline json::RecordSpec kst_record(const UsageRelay*) {
  using namespace kst::json;
  using R = UsageRelay;
  return record("UsageRelay", field("used_today", &R::used_today), field("cap", &R::cap),
                field("transfer_max_bytes", &R::transfer_max_bytes));
}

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

inline json::RecordSpec kst_record(const UsageTotals*) {
  using namespace kst::json;
  using T = UsageTotals;
  return record("UsageTotals", field("sent_count", &T::sent_count), field("sent_bytes", &T::sent_bytes),
                field("recv_count", &T::recv_count), field("recv_bytes", &T::recv_bytes),
                field("ok_count", &T::ok_count), field("fail_count", &T::fail_count),
                field("relay_bytes", &T::relay_bytes));
}

struct Usage {
  std::uint64_t day = 0;  // the server's accounting day
  std::uint32_t window_days = 0;
  UsageRelay relay;
  UsageTotals totals;

  friend bool operator==(const Usage&, const Usage&) = default;
};

inline json::RecordSpec kst_record(const Usage*) {
  using namespace kst::json;
  return record("Usage", field("day", &Usage::day), field("window_days", &Usage::window_days),
                field("relay", &Usage::relay), field("totals", &Usage::totals));
}

}  // namespace kst::filesend
