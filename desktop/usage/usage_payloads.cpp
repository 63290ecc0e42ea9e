#include "desktop/usage/usage_payloads.hpp"

namespace kst::desktop {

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
  return record("Usage", field("day", &Usage::day), field("window_days", &Usage::window_days),
                field("relay", &Usage::relay), field("totals", &Usage::totals));
}

json::RecordSpec kst_record(const UsageAggRow*) {
  using namespace kst::json;
  using A = UsageAggRow;
  return record("UsageAggRow", field("category", &A::category), field("transport", &A::transport),
                field("direction", &A::direction), field("bytes", &A::bytes), field("count", &A::count));
}

json::RecordSpec kst_record(const UsageDeviceRow*) {
  using namespace kst::json;
  using D = UsageDeviceRow;
  return record("UsageDeviceRow", field("deviceId", &D::device_id), field("label", &D::label),
                field("bytesOut", &D::bytes_out), field("bytesIn", &D::bytes_in));
}

json::RecordSpec kst_record(const UsageDetail*) {
  using namespace kst::json;
  using U = UsageDetail;
  return record("UsageDetail", field("scope", &U::scope), field("windowDays", &U::window_days),
                field("linked", &U::linked), field("source", &U::source), field("quota", &U::quota),
                field("rows", &U::rows), field("devices", &U::devices), field("peerCount", &U::peer_count));
}

}  // namespace kst::desktop
