/*
 * Registers the JSON fields of three small offer records; each kst_record overload is picked by
 * its pointer type and never reads the pointer.
 */
#include "core/filesend/resume_ack.hpp"

#include "core/json/codec.hpp"

namespace kst::filesend {

json::RecordSpec kst_record(const ResumeAck*) {
  // Only `refused` carries flags; `have` is registered plain.
  return json::record("ResumeAck", json::field("have", &ResumeAck::have),
                      json::field("refused", &ResumeAck::refused, json::kDefaulted | json::kSkipIfNone));
}

json::RecordSpec kst_record(const WithdrawAck*) {
  return json::record("WithdrawAck", json::field("dropped", &WithdrawAck::dropped));
}

json::RecordSpec kst_record(const OfferDigest*) {
  return json::record("OfferDigest", json::field("blake3", &OfferDigest::blake3));
}

}  // namespace kst::filesend
