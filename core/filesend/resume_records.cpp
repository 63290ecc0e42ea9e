/*
 * Registers the JSON fields of the sender's and receiver's resume records. Both carry `v` and
 * `transfer_id`, which the store's load_record compares with kResumeRecordVersion and the
 * requested id before it returns a record.
 */
#include "core/filesend/resume_records.hpp"

#include "core/json/codec.hpp"

namespace kst::filesend {

json::RecordSpec kst_record(const SenderResume*) {
  using namespace kst::json;
  using S = SenderResume;
  // The encoded text holds `content_key` in clear, so a buffer with this JSON needs wiping just as
  // the record does.
  return record("SenderResume", field("v", &S::v), field("transfer_id", &S::transfer_id),
                field("file_path", &S::file_path), field("to_email", &S::to_email),
                field("content_key", &S::content_key), field("nonce_prefix", &S::nonce_prefix),
                field("plaintext_hash", &S::plaintext_hash), field("next_seq", &S::next_seq),
                field("started_at_ms", &S::started_at_ms));
}

json::RecordSpec kst_record(const ReceiverResume*) {
  using namespace kst::json;
  using R = ReceiverResume;
  return record("ReceiverResume", field("v", &R::v), field("transfer_id", &R::transfer_id),
                field("sealed_manifest_b64", &R::sealed_manifest_b64), field("from_email", &R::from_email),
                field("next_seq", &R::next_seq), field("temp_path", &R::temp_path), field("bytes_done", &R::bytes_done),
                field("started_at_ms", &R::started_at_ms));
}

}  // namespace kst::filesend
