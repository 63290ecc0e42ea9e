/*
 * Seals requests and answers into envelopes and opens them again. On the way out a value becomes
 * JSON, is checked for size and is encrypted under a key derived from both devices' keys and the
 * group key, then put in the envelope as base64. On the way in the header, the sender and the
 * recipient are checked before a key is derived, and the opened bytes are decoded last. Requests
 * and answers share one seal helper and one open helper, so they differ just in the type encoded.
 * No state is kept between calls.
 */
#include "core/shared_files/share_messages.hpp"

#include <algorithm>
#include <limits>

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/x25519.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"

namespace kst::shared_files {

using json::field;

json::RecordSpec kst_record(const Download*) {
  using D = Download;
  return json::record("Download", field("transfer_id", &D::transfer_id), field("manifest", &D::manifest),
                      field("content_key", &D::content_key));
}

json::RecordSpec kst_record(const CatalogRequest*) {
  // A request carrying a key other than these two is refused, unlike Download, which is declared
  // without that rule.
  return json::struct_variant("Request::Catalog", field("revision", &CatalogRequest::revision),
                              field("cursor", &CatalogRequest::cursor))
      .refuse_unknown_keys();
}
json::RecordSpec kst_record(const FetchRequest*) {
  using F = FetchRequest;
  return json::struct_variant("Request::Fetch", field("share_id", &F::share_id), field("revision", &F::revision),
                              field("entry_id", &F::entry_id), field("version", &F::version))
      .refuse_unknown_keys();
}
json::RecordSpec kst_record(const SetEnabledRequest*) {
  return json::struct_variant("Request::SetEnabled", field("enabled", &SetEnabledRequest::enabled))
      .refuse_unknown_keys();
}
json::UnionSpec kst_union(const Request*) {
  // The tags stand in the order of the variant's alternatives, so a new request type goes in at
  // the same place in both lists.
  return json::tagged_union(&Request::value, "Request", "op", "status", "catalog", "fetch", "set_enabled");
}

json::RecordSpec kst_record(const StatusResponse*) {
  return json::struct_variant("Response::Status", field("status", &StatusResponse::status));
}
json::RecordSpec kst_record(const CatalogResponse*) {
  return json::struct_variant("Response::Catalog", field("page", &CatalogResponse::page));
}
json::RecordSpec kst_record(const DownloadResponse*) {
  return json::struct_variant("Response::Download", field("download", &DownloadResponse::download));
}
json::RecordSpec kst_record(const ErrorResponse*) {
  return json::struct_variant("Response::Error", field("message", &ErrorResponse::message));
}
json::UnionSpec kst_union(const Response*) {
  return json::tagged_union(&Response::value, "Response", "kind", "status", "catalog", "download", "error");
}

std::string share_request_to_json(const Request& request) { return json::record_encode(request); }
std::string share_response_to_json(const Response& response) { return json::record_encode(response); }

namespace {

// Shared by a bad header, an unexpected sender, a wrong recipient and an oversized ciphertext, so
// the text does not tell which of them it was.
constexpr std::string_view kInvalidMessage = "Invalid or expired sharing message.";

// Wipes the message text on every way out of a seal or an open.
struct WipedText {
  std::string text;
  ~WipedText() { secure_wipe(text); }
};
// The declared destructor means there is no implicit move: passing a holder on copies the bytes,
// and each copy wipes its own when it goes.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { secure_wipe(bytes); }
};

Result<SharedFilesEnvelope> seal_json(const MessageKeys& keys, std::string_view id, std::uint64_t expires, bool reply,
                                      WipedText json) {
  if (!is_request_id(id)) return share_message("Invalid request ID.");
  if (json.text.size() > kMessageJsonMax) return share_message("Sharing message is too large.");
  const crypto::Bytes32 own_public = crypto::x25519_public_key(keys.own_secret);
  // The last two arguments are the sender's public key, then the recipient's. When A seals for B,
  // A passes (A, B) here and B passes (A, B) again in open_plaintext, where its peer is the
  // sender.
  KST_TRY(const crypto::Key32 key,
          shared_envelope_key(keys.own_secret, keys.peer_public, keys.group_key, own_public, keys.peer_public));
  KST_TRY(const crypto::Nonce24 nonce, crypto::random_nonce24());
  SharedFilesEnvelope e;
  e.v = kEnvelopeVersion;
  e.sender = base64_encode(own_public);
  e.recipient = base64_encode(keys.peer_public);
  e.id = std::string(id);
  e.expires = expires;
  e.reply = reply;
  e.nonce = nonce;
  // The associated data is computed from the envelope, so the header fields must be set before
  // this call. The ciphertext is still empty here but filled when the peer opens it, so the
  // associated data must not come to depend on it.
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), nonce, as_bytes(envelope_associated_data(e)),
                                                as_bytes(json.text));
  e.ciphertext = base64_encode(sealed);
  return e;
}

// Both ends of the expiry range are accepted. At now_s 1000, an expiry of 999 is refused, 1000
// passes, 1000 + kExpiryWindowSeconds passes and one second more is refused.
bool header_acceptable(const SharedFilesEnvelope& e, bool expect_reply, std::uint64_t now_s) {
  // Tests for room before adding: a plain sum near the top of the range would wrap to a small
  // number and refuse valid expiries.
  const std::uint64_t latest = now_s > std::numeric_limits<std::uint64_t>::max() - kExpiryWindowSeconds
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : now_s + kExpiryWindowSeconds;
  return e.v == kEnvelopeVersion && is_request_id(e.id) && e.reply == expect_reply && e.expires >= now_s &&
         e.expires <= latest;
}

// Checks the header and the two keys, derives the key and opens the ciphertext.
Result<WipedBytes> open_plaintext(const SharedFilesEnvelope& e, const MessageKeys& keys, bool expect_reply,
                                  std::uint64_t now_s) {
  if (!header_acceptable(e, expect_reply, now_s)) return share_message(kInvalidMessage);
  KST_TRY(const crypto::Bytes32 sender, shared_device_key_from_text(e.sender));
  // The sender named in the envelope has to be the peer the caller expects; the envelope does not
  // get to choose which key is used.
  if (!std::equal(sender.begin(), sender.end(), keys.peer_public.begin())) return share_message(kInvalidMessage);
  KST_TRY(const crypto::Bytes32 recipient, shared_device_key_from_text(e.recipient));
  // Worked out from the secret in use, so the recipient is compared with the very key that will
  // open the message.
  const crypto::Bytes32 own_public = crypto::x25519_public_key(keys.own_secret);
  if (recipient != own_public) return share_message(kInvalidMessage);
  // Comes before the key derivation and the base64 decoding, so an oversized text costs neither.
  if (e.ciphertext.size() > kCiphertextTextMax) return share_message(kInvalidMessage);
  KST_TRY(const crypto::Key32 key,
          shared_envelope_key(keys.own_secret, keys.peer_public, keys.group_key, keys.peer_public, own_public));
  auto sealed = base64_decode(e.ciphertext);
  if (!sealed.ok()) return share_message("Invalid sharing ciphertext.");
  KST_TRY(Bytes plain,
          crypto::crypto_aead_open(crypto::key_view(key), e.nonce, as_bytes(envelope_associated_data(e)), *sealed));
  return WipedBytes{std::move(plain)};
}

}  // namespace

Result<SharedFilesEnvelope> shared_message_encode(const MessageKeys& keys, std::string_view id, std::uint64_t expires,
                                                  bool reply, const Request& request) {
  // The reply flag is not derived from the type. A request sealed with reply true is refused by an
  // open that expects false.
  return seal_json(keys, id, expires, reply, WipedText{share_request_to_json(request)});
}

Result<SharedFilesEnvelope> shared_message_seal(const MessageKeys& keys, std::string_view id, std::uint64_t expires,
                                                bool reply, const Response& response) {
  return seal_json(keys, id, expires, reply, WipedText{share_response_to_json(response)});
}

Result<Request> shared_message_open(const SharedFilesEnvelope& envelope, const MessageKeys& keys, bool expect_reply,
                                    std::uint64_t now_s) {
  KST_TRY(const WipedBytes plain, open_plaintext(envelope, keys, expect_reply, now_s));
  // The decoder reads a view into plain, which therefore has to live until the decoding is done;
  // it is wiped as the function returns.
  return json::record_decode<Request>(ByteView(plain.bytes));
}

Result<Response> shared_message_open_reply(const SharedFilesEnvelope& envelope, const MessageKeys& keys,
                                           bool expect_reply, std::uint64_t now_s) {
  KST_TRY(const WipedBytes plain, open_plaintext(envelope, keys, expect_reply, now_s));
  return json::record_decode<Response>(ByteView(plain.bytes));
}

}  // namespace kst::shared_files
