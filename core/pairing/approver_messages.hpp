#pragma once
// The approver's two frames of the code-based pairing exchange. Byte strings travel as standard
// padded base64 text; checking their lengths and contents is the exchange's job.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace kst::pairing {

struct HelloA {
  std::uint32_t v = 0;                // the pairing protocol version the approver chose
  std::string id_a;                   // 32-byte device key
  std::string name_a;                 // plain text
  std::string nonce_a;                // 16 bytes
  std::string msg_a;                  // the first key-exchange message
  std::optional<std::string> mesh_a;  // plain mesh device id; left out (never null) when absent
  // From version 9: the digest of the join request this hello answers as the approver read it,
  // base64; left out when none was asked (the approver dialled the joiner).
  std::optional<std::string> req_a;
  friend bool operator==(const HelloA&, const HelloA&) = default;
};
inline json::RecordSpec kst_record(const HelloA*) {
  using namespace kst::json;
  return record("HelloA", field("v", &HelloA::v), field("id_a", &HelloA::id_a), field("name_a", &HelloA::name_a),
                field("nonce_a", &HelloA::nonce_a), field("msg_a", &HelloA::msg_a),
                field("mesh_a", &HelloA::mesh_a, kDefaulted | kSkipIfNone),
                field("req_a", &HelloA::req_a, kDefaulted | kSkipIfNone));
}

struct DeliverA {
  std::string mac_a;   // the approver's confirmation tag
  std::string nonce;   // nonce of the sealed payload
  std::string sealed;  // the sealed payload
  friend bool operator==(const DeliverA&, const DeliverA&) = default;
};
inline json::RecordSpec kst_record(const DeliverA*) {
  using namespace kst::json;
  return record("DeliverA", field("mac_a", &DeliverA::mac_a), field("nonce", &DeliverA::nonce),
                field("sealed", &DeliverA::sealed));
}

}  // namespace kst::pairing
