/*
 * Maps the joiner's pairing messages to and from JSON, and computes the digest that ties a join
 * request to the exact bytes of its frame. The record descriptions supply the field names that the
 * codec functions work with.
 */
#include "core/pairing/pairing_messages.hpp"

#include "core/crypto/sha256.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::pairing {

// The unnamed pointer is never read; its type only selects the overload. frame_digest is
// deliberately absent from the list, which is what keeps it out of the JSON.
json::RecordSpec kst_record(const PairRequest*) {
  using namespace kst::json;
  return record("PairRequest", field("tag", &PairRequest::tag), field("pv", &PairRequest::pv),
                field("joiner_name", &PairRequest::joiner_name), field("joiner_mesh_id", &PairRequest::joiner_mesh_id),
                field("fingerprint", &PairRequest::fingerprint));
}
json::RecordSpec kst_record(const PairRequestReply*) {
  return json::record("PairRequestReply", json::field("accepted", &PairRequestReply::accepted));
}
json::RecordSpec kst_record(const ReplyB*) {
  using namespace kst::json;
  return record("ReplyB", field("id_b", &ReplyB::id_b), field("name_b", &ReplyB::name_b),
                field("nonce_b", &ReplyB::nonce_b), field("msg_b", &ReplyB::msg_b), field("mac_j", &ReplyB::mac_j),
                field("mesh_b", &ReplyB::mesh_b, kDefaulted | kSkipIfNone),
                field("req_b", &ReplyB::req_b, kDefaulted | kSkipIfNone),
                field("nonce_a", &ReplyB::nonce_a, kDefaulted | kSkipIfNone));
}
json::RecordSpec kst_record(const AdoptedB*) {
  return json::record("AdoptedB", json::field("mac_adopt", &AdoptedB::mac_adopt));
}

std::string pair_request_serialize(const PairRequest& request) { return json::record_encode(request); }

// The sender must hash the very string it sends: encoding that differs only in spacing or field
// order gives another digest.
crypto::Bytes32 pair_request_digest(ByteView frame_json) { return crypto::core_sha256(frame_json); }

Result<PairRequest> pair_request_deserialize(ByteView payload) {
  KST_TRY(PairRequest request, json::record_decode<PairRequest>(payload));
  // Hashes the received payload, not a re-encoding of the record, and only after decoding has
  // succeeded. As the digest takes part in operator==, a decoded request differs from a locally
  // built one with equal fields.
  request.frame_digest = pair_request_digest(payload);
  return request;
}

std::uint32_t pair_request_version(std::string_view joiner_mesh_id) { return pair_offered_version(joiner_mesh_id); }

}  // namespace kst::pairing
