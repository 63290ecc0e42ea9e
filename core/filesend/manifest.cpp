/*
 * Registers the JSON fields of the file description and of the sealed envelope that nests it, so
 * the two mappings must change together with their structs.
 */
#include "core/filesend/manifest.hpp"

#include "core/json/codec.hpp"

namespace kst::filesend {

json::RecordSpec kst_record(const Manifest*) {
  using namespace kst::json;
  using M = Manifest;
  return record("Manifest", field("filename", &M::filename), field("mime", &M::mime), field("size", &M::size),
                field("plaintext_hash", &M::plaintext_hash), field("nonce_prefix", &M::nonce_prefix),
                field("chunk_hashes", &M::chunk_hashes));
}

json::RecordSpec kst_record(const SealedInner*) {
  using namespace kst::json;
  using S = SealedInner;
  // Here `sender_device_id` carries the kDefaulted and kSkipIfNone flags; `chunk_hashes` above is
  // optional too but carries neither.
  return record("SealedInner", field("content_key_b64", &S::content_key_b64), field("manifest", &S::manifest),
                field("sender_device_id", &S::sender_device_id, kDefaulted | kSkipIfNone));
}

}  // namespace kst::filesend
