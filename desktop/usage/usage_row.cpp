/*
 * Encodes and decodes usage rows as JSON; both directions take the field list from kst_record.
 */
#include "desktop/usage/usage_row.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::usage {

Result<std::vector<UsageRow>> usage_rows_deserialize(std::string_view payload) {
  return json::record_decode<std::vector<UsageRow>>(payload);
}

std::string usage_rows_serialize(const std::vector<UsageRow>& rows) { return json::record_encode(rows); }

}  // namespace kst::desktop::usage

namespace kst::desktop::usage {

// The pointer only selects the overload by type and is never read. The quoted names are the keys
// peers exchange, so a renamed key no longer matches what another device sends.
json::RecordSpec kst_record(const UsageRow*) {
  using namespace kst::json;
  using R = UsageRow;
  return record("UsageRow", field("device_id", &R::device_id), field("day", &R::day), field("category", &R::category),
                field("transport", &R::transport), field("direction", &R::direction), field("bytes", &R::bytes),
                field("count", &R::count), field("reported_at", &R::reported_at));
}

}  // namespace kst::desktop::usage
