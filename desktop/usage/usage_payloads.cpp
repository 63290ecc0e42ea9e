#include "desktop/usage/usage_payloads.hpp"

namespace kst::desktop::usage {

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

}  // namespace kst::desktop::usage
