#pragma once
// The approver's two frames of the code-based pairing exchange. Byte strings travel as standard
// padded base64 text; checking their lengths and contents is the exchange's job.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec_fwd.hpp"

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
json::RecordSpec kst_record(const HelloA*);

struct DeliverA {
  std::string mac_a;   // the approver's confirmation tag
  std::string nonce;   // nonce of the sealed payload
  std::string sealed;  // the sealed payload
  friend bool operator==(const DeliverA&, const DeliverA&) = default;
};
json::RecordSpec kst_record(const DeliverA*);

}  // namespace kst::pairing
