/*
 * Describes how the device list's peer records and their reach words are written as JSON. The peer
 * record refers to the reach enum through its "reach" field, so both descriptions shape one
 * answer.
 */
#include "desktop/commands/status_records.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::commands {

// The words carry no enumerator values, so position alone links them: "inbound_only" is second, as
// is kInboundOnly. Reordering either list alone would change meanings silently.
json::EnumSpec kst_enum(const PeerReach*) {
  return json::enumeration("PeerReach", "two_way", "inbound_only", "outbound_only", "unreachable", "unknown");
}

json::RecordSpec kst_record(const PeerView*) {
  using namespace kst::json;
  using P = PeerView;
  return record("PeerView", field("device_id", &P::device_id), field("name", &P::name), field("online", &P::online),
                field("trusted", &P::trusted), field("pending", &P::pending),
                field("last_seen_secs", &P::last_seen_secs), field("identity_confirmed", &P::identity_confirmed),
                field("reach", &P::reach), field("last_inbound_secs", &P::last_inbound_secs),
                field("last_dial_ok_secs", &P::last_dial_ok_secs), field("addresses", &P::addresses),
                field("peer_proto", &P::peer_proto));
}

}  // namespace kst::desktop::commands
