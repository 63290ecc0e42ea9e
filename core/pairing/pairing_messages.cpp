#include "core/pairing/pairing_messages.hpp"

#include "core/json/record.hpp"
#include "core/mesh/device_id.hpp"

namespace kst::pairing {

json::RecordSpec kst_record(const PairRequest*) {
  using namespace kst::json;
  return record("PairRequest", field("tag", &PairRequest::tag), field("pv", &PairRequest::pv),
                field("joiner_name", &PairRequest::joiner_name), field("joiner_mesh_id", &PairRequest::joiner_mesh_id),
                field("fingerprint", &PairRequest::fingerprint));
}
json::RecordSpec kst_record(const ReplyB*) {
  using namespace kst::json;
  return record("ReplyB", field("id_b", &ReplyB::id_b), field("name_b", &ReplyB::name_b),
                field("nonce_b", &ReplyB::nonce_b), field("msg_b", &ReplyB::msg_b), field("mac_j", &ReplyB::mac_j),
                field("mesh_b", &ReplyB::mesh_b, kDefaulted | kSkipIfNone));
}
json::RecordSpec kst_record(const AdoptedB*) {
  return json::record("AdoptedB", json::field("mac_adopt", &AdoptedB::mac_adopt));
}

Result<PairRequest> pair_request_deserialize(ByteView payload) { return json::record_decode<PairRequest>(payload); }
Result<ReplyB> reply_b_deserialize(ByteView payload) { return json::record_decode<ReplyB>(payload); }
Result<AdoptedB> adopted_b_deserialize(ByteView payload) { return json::record_decode<AdoptedB>(payload); }

std::uint32_t pair_request_version(std::string_view joiner_mesh_id) {
  return mesh::is_mesh_device_id(joiner_mesh_id) ? 6 : 3;
}

}  // namespace kst::pairing
