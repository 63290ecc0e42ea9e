#pragma once
// The joiner's messages of code-based pairing: the first frame on a vault device's session port
// (PairRequest), the vault device's answer to it, and messages 2 and 4 of the exchange (ReplyB,
// AdoptedB).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::pairing {

inline constexpr std::string_view kPairRequestTag = "pair_request";

struct PairRequest {
  std::string tag;  // any text decodes; only kPairRequestTag is a pairing request
  std::uint32_t pv = 0;
  std::string joiner_name;
  std::string joiner_mesh_id;
  std::string fingerprint;
  // Not on the wire: the digest of the frame this record was read from (none for one built here),
  // which the exchange binds as the request the approver answers.
  std::optional<crypto::Bytes32> frame_digest;
  friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

// The vault device's answer to a pairing request: true when its user accepted and the exchange
// follows on the same connection.
struct PairRequestReply {
  bool accepted = false;
  friend bool operator==(const PairRequestReply&, const PairRequestReply&) = default;
};

struct ReplyB {
  std::string id_b;  // base64 of 32 bytes
  std::string name_b;
  std::string nonce_b;                // base64 of 16 bytes
  std::string msg_b;                  // base64 of 33 bytes
  std::string mac_j;                  // base64 of 32 bytes
  std::optional<std::string> mesh_b;  // left out when none
  // From version 9: the digest of the join request this joiner sent, base64; left out when it sent
  // none (the approver dialled it).
  std::optional<std::string> req_b;
  // From version 10: the approver's nonce this reply answers, base64 as the hello carried it.
  std::optional<std::string> nonce_a;
  friend bool operator==(const ReplyB&, const ReplyB&) = default;
};

struct AdoptedB {
  std::string mac_adopt;  // base64 of 32 bytes
  friend bool operator==(const AdoptedB&, const AdoptedB&) = default;
};

json::RecordSpec kst_record(const PairRequest*);
json::RecordSpec kst_record(const PairRequestReply*);
json::RecordSpec kst_record(const ReplyB*);
json::RecordSpec kst_record(const AdoptedB*);

// The request's frame as the joiner writes it, and the digest either side binds: of the JSON it
// wrote, or of the JSON it read (byte for byte, so any change on the way shows).
std::string pair_request_serialize(const PairRequest& request);
crypto::Bytes32 pair_request_digest(ByteView frame_json);
// Decodes a request's frame and keeps the digest of what arrived.
Result<PairRequest> pair_request_deserialize(ByteView payload);

// A decoded first frame is a pairing request only with exactly this tag; any other is refused.
inline bool is_pair_request(const PairRequest& r) { return r.tag == kPairRequestTag; }
// The pairing protocol version a joiner announces (pair_offered_version).
std::uint32_t pair_request_version(std::string_view joiner_mesh_id);

}  // namespace kst::pairing
