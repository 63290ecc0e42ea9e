/*
 * Pairs each JSON key of the usage summary with the struct member it fills; the unnamed pointer
 * parameter is never read, since its type alone picks the overload the codec uses.
 */
#include "core/filesend/usage_records.hpp"

#include "core/json/codec.hpp"

namespace kst::filesend {

json::RecordSpec kst_record(const UsageRelay*) {
  using namespace kst::json;
  using R = UsageRelay;
  return record("UsageRelay", field("used_today", &R::used_today), field("cap", &R::cap),
                field("transfer_max_bytes", &R::transfer_max_bytes));
}

json::RecordSpec kst_record(const UsageTotals*) {
  using namespace kst::json;
  using T = UsageTotals;
  return record("UsageTotals", field("sent_count", &T::sent_count), field("sent_bytes", &T::sent_bytes),
                field("recv_count", &T::recv_count), field("recv_bytes", &T::recv_bytes),
                field("ok_count", &T::ok_count), field("fail_count", &T::fail_count),
                field("relay_bytes", &T::relay_bytes));
}

json::RecordSpec kst_record(const Usage*) {
  using namespace kst::json;
  // relay and totals are structs, so they nest as JSON objects described by the two overloads
  // above.
  return record("Usage", field("day", &Usage::day), field("window_days", &Usage::window_days),
                field("relay", &Usage::relay), field("totals", &Usage::totals));
}

}  // namespace kst::filesend
