#include "core/pairing/pair_exchange.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/short_code.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/mesh/device_id.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::pairing {
namespace {

Error handshake_refused() { return core_error(CoreError::lan_protocol("malformed pairing handshake message")); }
Error no_own_mesh_id() {
  return core_error(CoreError::lan_protocol("this device has no usable mesh device id to pair with"));
}
Error name_too_long() { return core_error(CoreError::malformed_key("pairing name too long")); }

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text, std::string_view what) {
  auto raw = base64_decode(text);
  if (!raw.ok() || raw->size() != N) return core_error(CoreError::malformed_key(std::string(what)));
  std::array<std::uint8_t, N> out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

Result<crypto::Spake2> spake_start(crypto::Spake2Side side, std::string_view code) {
  const SecretBytes password = pair_code_password(code);
  return to_core(crypto::Spake2::start(side, password.view(), as_bytes(kSpake2IdApprover), as_bytes(kSpake2IdJoiner)));
}

Result<crypto::Key32> spake_finish(crypto::Spake2 spake, ByteView inbound) {
  auto key = std::move(spake).finish(inbound);
  if (!key.ok()) return handshake_refused();
  return key;
}

Result<PairNonce> fresh_nonce() { return to_core(crypto::random_bytes16()); }

// The highest version a side offers rides at the end of its nonce, after a tag, and on the
// approver's also the joiner's offer as the approver learnt it (0: none); before it, after a tag of
// its own, the port this side's LAN mesh listens on, so a pair made at a typed address can reach
// each other's mesh at once; the rest stays random. The nonce is in the transcript of every
// version, so an offer or port rewritten on the way fails the confirmation even where the version
// spoken predates these marks, and a side of an older build ignores them.
constexpr std::array<std::uint8_t, 3> kOfferTag{'K', 'p', 'v'};
constexpr std::size_t kOfferAt = kPairNonceSize - kOfferTag.size() - 2;
constexpr std::array<std::uint8_t, 2> kPortTag{'K', 'l'};
constexpr std::size_t kPortAt = kOfferAt - kPortTag.size() - 2;

struct NonceOffer {
  std::uint32_t own = 0;
  std::uint32_t peer = 0;  // 0: not known
};

std::uint8_t offer_byte(std::uint32_t v) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255)); }

Result<PairNonce> offering_nonce(std::uint32_t own, std::uint32_t peer, std::uint16_t lan_port) {
  KST_TRY(PairNonce n, fresh_nonce());
  std::copy(kOfferTag.begin(), kOfferTag.end(), n.begin() + kOfferAt);
  n[kPairNonceSize - 2] = offer_byte(own);
  n[kPairNonceSize - 1] = offer_byte(peer);
  if (lan_port != 0) {
    std::copy(kPortTag.begin(), kPortTag.end(), n.begin() + kPortAt);
    n[kOfferAt - 2] = static_cast<std::uint8_t>(lan_port >> 8);
    n[kOfferAt - 1] = static_cast<std::uint8_t>(lan_port & 0xff);
  }
  return n;
}

std::optional<NonceOffer> nonce_offer(const PairNonce& n) {
  if (!std::equal(kOfferTag.begin(), kOfferTag.end(), n.begin() + kOfferAt)) return std::nullopt;
  return NonceOffer{n[kPairNonceSize - 2], n[kPairNonceSize - 1]};
}

// 0 when the nonce names no port (an older build's, or a side whose mesh does not run).
std::uint16_t nonce_lan_port(const PairNonce& n) {
  if (!nonce_offer(n) || !std::equal(kPortTag.begin(), kPortTag.end(), n.begin() + kPortAt)) return 0;
  return static_cast<std::uint16_t>((n[kOfferAt - 2] << 8) | n[kOfferAt - 1]);
}

Error downgraded() { return core_error(CoreError::lan_protocol(std::string(kPairDowngradeText))); }

// `spoken` against the other side's mark: `own` is this side's offer (for the approver the
// highest it speaks in this attempt), `told` the offer this side was told of the other (0: none).
Status offers_check(std::uint32_t spoken, std::uint32_t own, std::uint32_t told, const PairNonce& peer_nonce) {
  const auto mark = nonce_offer(peer_nonce);
  if (!mark) return pair_version_binds_offers(spoken) ? downgraded() : Status{};
  if (mark->own < spoken) return downgraded();
  if (told != 0 && offer_byte(told) != mark->own) return downgraded();
  if (mark->peer != 0 && mark->peer != offer_byte(own)) return downgraded();
  if (std::min(mark->own, own) > spoken) return downgraded();
  return {};
}

// The request as a side tells it to the other, and as it binds it.
std::optional<std::string> request_text(const std::optional<crypto::Bytes32>& request) {
  if (!request) return std::nullopt;
  return base64_encode(*request);
}
ByteView request_piece(const std::optional<crypto::Bytes32>& request) {
  return request ? ByteView(*request) : ByteView();
}

}  // namespace

SecretBytes pair_code_password(std::string_view code) {
  std::string normal;
  normal.reserve(code.size());  // the normal form is never longer: no copy is left behind
  crypto::short_code_normalize(code, normal);
  SecretBytes out(as_bytes(normal));
  secure_wipe(normal);
  return out;
}

Result<Bytes> pair_decode_b64_field(std::string_view text, std::string_view what) {
  auto raw = base64_decode(text);
  if (!raw.ok()) return core_error(CoreError::malformed_key(std::string(what)));
  return raw;
}

Result<std::string> pair_mesh_id_check(const std::optional<std::string>& mesh_id) {
  if (!mesh_id) return core_error(CoreError::lan_protocol("pairing peer sent no mesh device id"));
  if (!mesh::is_mesh_device_id(*mesh_id)) {
    return core_error(CoreError::lan_protocol("pairing peer sent a malformed mesh device id"));
  }
  return *mesh_id;
}

Result<ApproverStarted> pair_approver_start(std::uint32_t version, std::string_view code, const PairSelf& self) {
  if (version < kPairVersionMin || version > kPairVersionMax) {
    return core_error(CoreError::unsupported_version(version));
  }
  if (pair_version_has_mesh_ids(version) && !mesh::is_mesh_device_id(self.mesh_id)) return no_own_mesh_id();
  // Without a mesh id of its own it speaks nothing above 3, whatever it was asked for.
  const std::uint32_t ceiling = !mesh::is_mesh_device_id(self.mesh_id) ? kPairVersionMin
                                : self.offered == 0                    ? kPairVersionMax
                                                                       : self.offered;
  const std::uint32_t offered = std::max(version, ceiling);
  KST_TRY(const PairNonce nonce_a, offering_nonce(offered, self.joiner_offer.value_or(0), self.lan_port));
  KST_TRY(crypto::Spake2 spake, spake_start(crypto::Spake2Side::kA, code));

  ApproverStarted out;
  ApproverPending& p = out.pending;
  p.version = version;
  p.offered = offered;
  p.joiner_offer = self.joiner_offer;
  p.msg_a = spake.message();
  p.spake.emplace(std::move(spake));
  p.nonce_a = nonce_a;
  p.device_key = self.device_key;
  p.name = self.name;
  if (pair_version_has_mesh_ids(version)) p.mesh_id = self.mesh_id;
  if (pair_version_binds_request(version)) p.request = self.request;

  HelloA& h = out.hello;
  h.v = version;
  h.id_a = base64_encode(self.device_key);
  h.name_a = self.name;
  h.nonce_a = base64_encode(nonce_a);
  h.msg_a = base64_encode(p.msg_a);
  if (pair_version_has_mesh_ids(version)) h.mesh_a = self.mesh_id;
  if (pair_version_binds_request(version)) h.req_a = request_text(self.request);
  return out;
}

Result<HelloChecked> pair_hello_validate(const HelloA& hello, std::uint32_t offered_version) {
  if (hello.v < kPairVersionMin || hello.v > offered_version)
    return core_error(CoreError::unsupported_version(hello.v));
  if (hello.name_a.size() > kPairNameMax) return name_too_long();
  HelloChecked out;
  out.version = hello.v;
  out.offered = offered_version;
  KST_TRY(out.id_a, decode_exact<32>(hello.id_a, "pairing device key"));
  KST_TRY(out.nonce_a, decode_exact<kPairNonceSize>(hello.nonce_a, "pairing nonce"));
  out.downgraded = !offers_check(hello.v, offered_version, 0, out.nonce_a).ok();
  out.lan_port_a = nonce_lan_port(out.nonce_a);
  KST_TRY(out.msg_a, pair_decode_b64_field(hello.msg_a, "pairing handshake message"));
  out.name_a = hello.name_a;
  // Below version 4 a mesh id that came along anyway is neither checked nor used.
  if (pair_version_has_mesh_ids(hello.v)) {
    KST_TRY(std::string mesh_a, pair_mesh_id_check(hello.mesh_a));
    out.mesh_a = std::move(mesh_a);
  }
  // Compared with the request this joiner sent once it responds; a text that is no digest simply
  // differs.
  if (pair_version_binds_request(hello.v)) out.req_a = hello.req_a;
  return out;
}

Result<JoinerResponded> pair_joiner_respond(const HelloChecked& hello, std::string_view code, const PairSelf& self) {
  const std::uint32_t v = hello.version;
  if (pair_version_has_mesh_ids(v) && !mesh::is_mesh_device_id(self.mesh_id)) return no_own_mesh_id();
  KST_TRY(const PairNonce nonce_b, offering_nonce(std::max(v, hello.offered), 0, self.lan_port));
  KST_TRY(crypto::Spake2 spake, spake_start(crypto::Spake2Side::kB, code));
  const crypto::Spake2Message msg_b = spake.message();
  KST_TRY(const crypto::Key32 shared, spake_finish(std::move(spake), hello.msg_a));

  const std::string_view own_mesh = pair_version_has_mesh_ids(v) ? std::string_view(self.mesh_id) : "";
  JoinerResponded out;
  JoinerPending& p = out.pending;
  p.version = v;
  p.transcript =
      pair_transcript({v, hello.id_a, self.device_key, hello.nonce_a, nonce_b, hello.msg_a, msg_b,
                       hello.mesh_a.value_or(""), own_mesh, hello.name_a, self.name, request_piece(self.request)});
  KST_TRY(PairKeys keys, pair_key_schedule(shared, p.transcript));
  const crypto::Bytes32 mac_j = pair_hmac_tag(crypto::key_view(keys.confirm_b), p.transcript);
  p.confirm_a = keys.confirm_a;
  p.vaultkey = keys.vaultkey;
  if (pair_version_has_adopt_ack(v)) p.adopt_ack = keys.adopt_ack;
  p.id_a = hello.id_a;
  p.name_a = hello.name_a;
  p.mesh_a = hello.mesh_a;
  p.lan_port_a = hello.lan_port_a;

  ReplyB& r = out.reply;
  r.id_b = base64_encode(self.device_key);
  r.name_b = self.name;
  r.nonce_b = base64_encode(nonce_b);
  r.msg_b = base64_encode(msg_b);
  r.mac_j = base64_encode(mac_j);
  if (pair_version_has_mesh_ids(v)) r.mesh_b = self.mesh_id;
  if (pair_version_binds_request(v)) {
    r.req_b = request_text(self.request);
    out.request_rewritten = r.req_b != hello.req_a;
  }
  if (pair_version_binds_reply(v)) r.nonce_a = base64_encode(hello.nonce_a);
  return out;
}

Result<ApproverConfirmed> pair_approver_confirm(ApproverPending pending, const ReplyB& reply, crypto::KeyView vault_key,
                                                std::string_view vault_id) {
  const std::uint32_t v = pending.version;
  // A reply to another hello (played back from an earlier exchange) is no wrong code: it is refused
  // before anything of it counts.
  if (!pair_reply_answers(pending, reply)) return downgraded();
  if (reply.name_b.size() > kPairNameMax) return name_too_long();
  if (vault_id.size() > kPairVaultIdMax) return core_error(CoreError::malformed_key("vault id too long"));
  KST_TRY(const auto id_b, decode_exact<32>(reply.id_b, "pairing device key"));
  KST_TRY(const auto nonce_b, decode_exact<kPairNonceSize>(reply.nonce_b, "pairing nonce"));
  KST_TRY_STATUS(offers_check(v, pending.offered, pending.joiner_offer.value_or(0), nonce_b));
  // The joiner answers another request than the one this approver read: checked before the tag, so
  // a rewrite on the way is said as such and never counts as a wrong code.
  if (pair_version_binds_request(v) && reply.req_b != request_text(pending.request)) return downgraded();
  KST_TRY(const Bytes msg_b, pair_decode_b64_field(reply.msg_b, "pairing handshake message"));
  KST_TRY(const Bytes mac_j, pair_decode_b64_field(reply.mac_j, "pairing confirmation tag"));
  std::optional<std::string> mesh_b;
  if (pair_version_has_mesh_ids(v)) {
    KST_TRY(std::string checked, pair_mesh_id_check(reply.mesh_b));
    mesh_b = std::move(checked);
  }
  if (!pending.spake) return handshake_refused();
  KST_TRY(const crypto::Key32 shared, spake_finish(std::move(*pending.spake), msg_b));
  pending.spake.reset();

  ApproverConfirmed out;
  out.version = v;
  out.transcript =
      pair_transcript({v, pending.device_key, id_b, pending.nonce_a, nonce_b, pending.msg_a, msg_b, pending.mesh_id,
                       mesh_b.value_or(""), pending.name, reply.name_b, request_piece(pending.request)});
  KST_TRY(PairKeys keys, pair_key_schedule(shared, out.transcript));
  KST_TRY_STATUS(pair_verify_reply_tag(crypto::key_view(keys.confirm_b), out.transcript, mac_j));

  const crypto::Bytes32 mac_a = pair_hmac_tag(crypto::key_view(keys.confirm_a), out.transcript);
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  const SecretBytes payload = pair_sealed_payload(vault_id, vault_key);
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(keys.vaultkey), nonce, out.transcript, payload.view());

  out.deliver = DeliverA{base64_encode(mac_a), base64_encode(nonce), base64_encode(sealed)};
  out.name_b = reply.name_b;
  out.id_b = id_b;
  out.mesh_b = std::move(mesh_b);
  out.lan_port_b = nonce_lan_port(nonce_b);
  if (pair_version_has_adopt_ack(v)) out.adopt_ack = keys.adopt_ack;
  return out;
}

Result<JoinerDelivered> pair_joiner_open_delivery(JoinerPending pending, const DeliverA& deliver) {
  KST_TRY(const Bytes mac_a, pair_decode_b64_field(deliver.mac_a, "pairing confirmation tag"));
  KST_TRY(const crypto::Nonce24 nonce, decode_exact<crypto::kAeadNonceSize>(deliver.nonce, "pairing nonce"));
  KST_TRY(const Bytes sealed, pair_decode_b64_field(deliver.sealed, "sealed vault key"));
  if (!crypto::hmac_sha256_verify(crypto::key_view(pending.confirm_a), pending.transcript, mac_a)) {
    return core_error(CoreError::plain(CoreErrorCode::kPairingConfirmFailed));
  }
  KST_TRY(Bytes opened,
          to_core(crypto::crypto_aead_open(crypto::key_view(pending.vaultkey), nonce, pending.transcript, sealed)));
  auto secret = pair_sealed_payload_parse(opened);
  secure_wipe(opened);
  KST_TRY(PairVaultSecret vault, std::move(secret));

  JoinerDelivered out;
  out.vault_id = std::move(vault.vault_id);
  out.vault_key = vault.vault_key;
  out.id_a = pending.id_a;
  out.name_a = std::move(pending.name_a);
  out.mesh_a = std::move(pending.mesh_a);
  out.lan_port_a = pending.lan_port_a;
  if (pending.adopt_ack) {
    out.mac_adopt = base64_encode(pair_hmac_tag(crypto::key_view(*pending.adopt_ack), pending.transcript));
  }
  return out;
}

bool pair_reply_answers(const ApproverPending& pending, const ReplyB& reply) {
  return !pair_version_binds_reply(pending.version) || reply.nonce_a == base64_encode(pending.nonce_a);
}

Status pair_verify_reply_tag(crypto::KeyView confirm_b, ByteView transcript, ByteView tag) {
  if (!crypto::hmac_sha256_verify(confirm_b, transcript, tag)) {
    return core_error(CoreError::plain(CoreErrorCode::kPairingConfirmFailed));
  }
  return {};
}

Status pair_verify_adopt_tag(crypto::KeyView adopt_ack, ByteView transcript, ByteView tag) {
  if (!crypto::hmac_sha256_verify(adopt_ack, transcript, tag)) {
    return core_error(CoreError::plain(CoreErrorCode::kPairingUnconfirmed));
  }
  return {};
}

bool pair_error_is_downgrade(const Error& err) {
  const CoreError* c = as_core_error(err);
  return c && c->code == CoreErrorCode::kLanProtocol && c->text == kPairDowngradeText;
}

}  // namespace kst::pairing
