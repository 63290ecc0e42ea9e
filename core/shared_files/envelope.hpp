#pragma once
// The sealed envelope of the shared-folder protocol: every request and answer between paired
// devices travels as one, in a LAN frame or as the "envelope" value of the relay's messages. The
// record prints as "struct Envelope"; the C++ name keeps it apart from other envelopes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"

namespace kst::shared_files {

inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::size_t kEnvelopeFrameMax = 131072;
inline constexpr std::size_t kCiphertextTextMax = 65568;
inline constexpr std::size_t kPlaintextMax = 49152;
inline constexpr std::uint64_t kExpiryWindowSeconds = 930;

struct SharedFilesEnvelope {
  std::uint8_t v = 0;
  std::string sender;         // base64 of the sender's 32-byte X25519 key
  std::string recipient;      // base64 of the recipient's key
  std::string id;             // request id: 32 characters of 0-9 and a-f
  std::uint64_t expires = 0;  // seconds since the Unix epoch
  bool reply = false;
  std::array<std::uint8_t, 24> nonce{};  // a JSON array of 24 numbers, not base64
  std::string ciphertext;                // base64 of the sealed Request or Response
  friend bool operator==(const SharedFilesEnvelope&, const SharedFilesEnvelope&) = default;
};

// Refuses keys outside the eight.
json::RecordSpec kst_record(const SharedFilesEnvelope*);

// From a LAN frame's payload.
Result<SharedFilesEnvelope> envelope_deserialize(ByteView payload);
// From an already parsed value (the relay's "envelope"): an object by its keys, an array by position.
Result<SharedFilesEnvelope> envelope_from_json_value(const json::Value& value);
// The compact object form, for the LAN frame and for the relay's JSON value alike.
std::string envelope_serialize(const SharedFilesEnvelope& e);

// Exactly 32 characters of 0-9 and a-f.
bool is_request_id(std::string_view id);

// The header bound into the cipher: "kestralon/shared-files/v1|v|sender|recipient|id|expires|reply".
std::string envelope_associated_data(const SharedFilesEnvelope& e);

}  // namespace kst::shared_files
