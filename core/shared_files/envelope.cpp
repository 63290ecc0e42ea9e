#include "core/shared_files/envelope.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/json/record.hpp"
#include "core/json/tag_word.hpp"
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
  return fmt::format("kestralon/shared-files/v1|{}|{}|{}|{}|{}|{}", e.v, e.sender, e.recipient, e.id, e.expires,
                     e.reply ? "true" : "false");
}

namespace {
struct Unit0 {};
struct Unit1 {};
struct Unit2 {};
struct Unit3 {};
struct RequestTag {
  std::variant<Unit0, Unit1, Unit2, Unit3> value;
};
struct ResponseTag {
  std::variant<Unit0, Unit1, Unit2, Unit3> value;
};
json::UnionSpec kst_union(const RequestTag*) {
  return json::tagged_union(&RequestTag::value, "Request", "op", "status", "catalog", "fetch", "set_enabled");
}
json::UnionSpec kst_union(const ResponseTag*) {
  return json::tagged_union(&ResponseTag::value, "Response", "kind", "status", "catalog", "download", "error");
}
}  // namespace

Result<std::size_t> shared_request_tag_visit(const json::Value& tag) {
  return json::tag_word_visit<RequestTag>(tag, "op");
}
Result<std::size_t> shared_response_tag_visit(const json::Value& tag) {
  return json::tag_word_visit<ResponseTag>(tag, "kind");
}

}  // namespace kst::shared_files
