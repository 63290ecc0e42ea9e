#pragma once
// The small records of a chunked local-network offer: the receiver's answers (how much of an
// earlier transfer it holds, whether a withdrawn offer left anything to drop) and the sender's
// closing digest of the whole file.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::filesend {

struct ResumeAck {
  std::uint64_t have = 0;  // chunks of the transfer the receiver already holds
  // Set: the receiver takes nothing of this offer now, and says why; the sender may offer it again
  // later. A sender that predates it reads the answer's have of 0 and finds the session closed.
  std::optional<std::string> refused;
  friend bool operator==(const ResumeAck&, const ResumeAck&) = default;
};
json::RecordSpec kst_record(const ResumeAck*);

struct WithdrawAck {
  bool dropped = false;  // the receiver held part or all of the transfer and has let it go
  friend bool operator==(const WithdrawAck&, const WithdrawAck&) = default;
};
json::RecordSpec kst_record(const WithdrawAck*);

// After the last chunk, from session protocol 22: BLAKE3 of the whole file as the sender read it.
struct OfferDigest {
  std::string blake3;  // base64 of 32 bytes
  friend bool operator==(const OfferDigest&, const OfferDigest&) = default;
};
json::RecordSpec kst_record(const OfferDigest*);

}  // namespace kst::filesend
