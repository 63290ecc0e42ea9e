/*
 * Maps the approver's two pairing frames to named JSON fields through member pointers. The pointer
 * parameter only selects the overload and is never read.
 */
#include "core/pairing/approver_messages.hpp"

#include "core/json/codec.hpp"

namespace kst::pairing {

json::RecordSpec kst_record(const HelloA*) {
  using namespace kst::json;
  // Only mesh_a and req_a may be absent; the other fields carry no such flags.
  return record("HelloA", field("v", &HelloA::v), field("id_a", &HelloA::id_a), field("name_a", &HelloA::name_a),
                field("nonce_a", &HelloA::nonce_a), field("msg_a", &HelloA::msg_a),
                field("mesh_a", &HelloA::mesh_a, kDefaulted | kSkipIfNone),
                field("req_a", &HelloA::req_a, kDefaulted | kSkipIfNone));
}

json::RecordSpec kst_record(const DeliverA*) {
  using namespace kst::json;
  return record("DeliverA", field("mac_a", &DeliverA::mac_a), field("nonce", &DeliverA::nonce),
                field("sealed", &DeliverA::sealed));
}

}  // namespace kst::pairing
