/*
 * Converts envelopes to and from JSON through one record description and builds the header text
 * that is bound into the cipher. Both readers only decode: neither calls is_request_id nor
 * compares expires with a clock, so a caller has to do that.
 */
#include "core/shared_files/envelope.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/mesh/device_id.hpp"

namespace kst::shared_files {

json::RecordSpec kst_record(const SharedFilesEnvelope*) {
  using json::field;
  using E = SharedFilesEnvelope;
  return json::record("Envelope", field("v", &E::v), field("sender", &E::sender), field("recipient", &E::recipient),
                      field("id", &E::id), field("expires", &E::expires), field("reply", &E::reply),
                      field("nonce", &E::nonce), field("ciphertext", &E::ciphertext))
      .refuse_unknown_keys();
}

Result<SharedFilesEnvelope> envelope_deserialize(ByteView payload) {
  return json::record_decode<SharedFilesEnvelope>(payload);
}

Result<SharedFilesEnvelope> envelope_from_json_value(const json::Value& value) {
  return json::record_decode_value<SharedFilesEnvelope>(value);
}

std::string envelope_serialize(const SharedFilesEnvelope& e) { return json::record_encode(e); }

bool is_request_id(std::string_view id) { return mesh::is_lower_hex(id, 32); }

std::string envelope_associated_data(const SharedFilesEnvelope& e) {
  // Sealer and opener must build this text byte for byte alike, or the envelope does not open. fmt
  // prints the uint8_t v as a number, so version 1 begins "kestralon/shared-files/v1|1|".
  return fmt::format("kestralon/shared-files/v1|{}|{}|{}|{}|{}|{}", e.v, e.sender, e.recipient, e.id, e.expires,
                     e.reply ? "true" : "false");
}

}  // namespace kst::shared_files
