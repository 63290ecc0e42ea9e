/*
 * Maps the members of UsageDetail to JSON keys, in camel case where a name has two words; the
 * unnamed pointer parameter only selects the overload by type.
 */
#include "desktop/usage/usage_payloads.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::usage {

json::RecordSpec kst_record(const UsageDetail*) {
  using namespace kst::json;
  using U = UsageDetail;
  return record("UsageDetail", field("scope", &U::scope), field("windowDays", &U::window_days),
                field("linked", &U::linked), field("source", &U::source), field("quota", &U::quota),
                field("rows", &U::rows), field("devices", &U::devices), field("peerCount", &U::peer_count));
}

}  // namespace kst::desktop::usage
