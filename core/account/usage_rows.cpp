/*
 * Maps the usage rows to their JSON keys for the codec, which picks a mapping by the pointer type
 * passed to kst_record. A key renamed here changes what is read and written, while the struct
 * members stay as they are.
 */
#include "core/account/usage_rows.hpp"

#include "core/json/codec.hpp"

namespace kst::account {

json::RecordSpec kst_record(const UsageAggRow*) {
  using namespace kst::json;
  using R = UsageAggRow;
  return record("UsageAggRow", field("category", &R::category), field("transport", &R::transport),
                field("direction", &R::direction), field("bytes", &R::bytes), field("count", &R::count));
}

json::RecordSpec kst_record(const UsageDeviceRow*) {
  using namespace kst::json;
  using R = UsageDeviceRow;
  return record("UsageDeviceRow", field("deviceId", &R::device_id), field("label", &R::label),
                field("bytesOut", &R::bytes_out), field("bytesIn", &R::bytes_in));
}

json::RecordSpec kst_record(const ServerUsageDeviceRow*) {
  using namespace kst::json;
  using R = UsageDeviceRow;  // the members are the row's own, at the same places
  // Shares the record name with the pages' form; only the keys differ.
  return record("UsageDeviceRow", field("device_id", &R::device_id), field("label", &R::label),
                field("bytes_out", &R::bytes_out), field("bytes_in", &R::bytes_in));
}

}  // namespace kst::account
