/*
 * Proves to each side of a connection that the other holds the shared key and, from version 20,
 * its device key too. The client sends Hello, the responder answers with a Challenge carrying its
 * MAC, and the client replies with an AuthProof carrying its own. Both sides take the lower of the
 * two announced versions, derive the same proof key from it and check the other's MAC over both
 * nonces. At 20 they also derive one key per direction and pin the peer. The first frame of a
 * connection is sorted here as well, since it may be a request that needs no handshake.
 */
#include "core/lan/handshake.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::lan {
namespace {

constexpr std::size_t kHelloNonceBytes = 16;
// The version announced when this device has no complete device key pair.
constexpr std::uint32_t kHelloClassicVersion = 19;

// The message checks of lan_messages and mesh fail with bare texts; here they are LanProtocol.
Error hello_lan_error(const Error& e) { return lan_protocol_error(e.message()); }

// Both MACs cover this nonce, so a proof recorded from an earlier connection does not verify in a
// new one.
Result<std::string> hello_fresh_nonce(const HandshakeContext& ctx) {
  std::array<std::uint8_t, kHelloNonceBytes> raw{};
  if (auto st = ctx.random(raw); !st.ok()) return core_error(CoreError::random(st.error().message()));
  return base64_encode(raw);
}

std::string hello_own_device_text(const HandshakeCredentials& c) {
  return c.device_pub ? base64_encode(*c.device_pub) : std::string();
}

// Absent and empty differ in the MAC text: an empty device text still adds a final "|", an absent
// one adds nothing. Both sides must therefore decide by the agreed version, not by whether a key
// is there.
std::optional<std::string_view> hello_device_text_at(std::uint32_t version, std::string_view text) {
  if (version < kDeviceKeyBoundVersion) return std::nullopt;
  return text;
}

// What both sides compute the same way once the versions and the device keys are known.
struct HelloProofKeys {
  crypto::Key32 mac_key;
  std::optional<crypto::Key32> dh;  // at 20
};

Result<HelloProofKeys> hello_proof_keys(const HandshakeCredentials& c, std::uint32_t version,
                                        std::string_view peer_device_pub) {
  // Below 20 the shared key itself keys the MACs and there is no DH result, which later leaves the
  // handshake without session keys.
  if (version < kLanProvedKeyVersion) return HelloProofKeys{c.peer_auth_key, std::nullopt};
  const auto peer_key = announced_device_key(peer_device_pub, version);
  if (!peer_key)
    return lan_protocol_error(fmt::format("peer announced protocol version {} without a device key", version));
  // We announced 20 or above only with a secret (announced_version).
  KST_TRY(crypto::Key32 dh, to_core(crypto::x25519(crypto::key_view(*c.device_secret), *peer_key)));
  // The DH result goes into the MAC key, so a MAC that verifies also shows that its sender holds
  // the secret of the device key it announced.
  crypto::Key32 mac_key = proof_key_derive(crypto::key_view(c.peer_auth_key), crypto::key_view(dh));
  return HelloProofKeys{mac_key, dh};
}

// Zero has to be refused before the versions are compared, because the lower of the two would then
// be zero.
Status hello_version_check(std::uint32_t announced) {
  if (announced == 0) return core_error(CoreError::unsupported_version(0));
  return {};
}

// `version` is the agreed one, so a peer that announces 20 is refused as well when this device
// itself offers less. Without pins, or for a peer not yet pinned, a lower version passes.
Status hello_pin_check(const HandshakeContext& ctx, std::string_view peer, std::uint32_t version) {
  if (version >= kLanProvedKeyVersion || ctx.pins == nullptr || !ctx.pins->pinned(peer)) return {};
  return lan_protocol_error(
      fmt::format("peer {} proved its device key before and now offers protocol version {}; refused", peer, version));
}

// Fills just the two fields that Hello and Challenge share, so that both messages go through the
// same hello_check; the other fields keep their defaults.
Status hello_identity_check(std::string_view device, std::string_view device_pub) {
  Hello h;
  h.device = std::string(device);
  h.device_pub = std::string(device_pub);
  if (auto st = hello_check(h); !st.ok()) return hello_lan_error(st.error());
  return {};
}

// The name comes from the peer and is cleaned before it reaches logs or the peer table.
PeerHello hello_peer_of(std::string_view device, std::string_view name, std::uint32_t version,
                        std::string_view device_pub) {
  return PeerHello{std::string(device), mesh::hello_name_clean(name), version,
                   announced_device_key(device_pub, version)};
}

}  // namespace

// A lower max_version wins over the keys: with a full key pair and a max_version of 19 this gives
// 19. Without the pair the result is at most 19, which is what lets hello_proof_keys read the
// device secret unchecked.
std::uint32_t announced_version(const HandshakeCredentials& c) {
  const std::uint32_t top = c.device_secret && c.device_pub ? kLanTopVersion : kHelloClassicVersion;
  return std::min(top, c.max_version);
}

RandomFill system_random_fill() {
  return [](std::span<std::uint8_t> out) { return crypto::random_fill(out); };
}

// The fields run label, role, nonce of the verifying side, nonce of the prover, prover id and
// perhaps device text. The role keeps a MAC made by one side from passing as the other side's.
// Both ends must build this text byte for byte alike, so any change to it breaks the handshake
// with devices that lack the change.
std::string mesh_auth_mac_text(MacRole role, std::string_view peer_nonce, std::string_view prover_nonce,
                               std::string_view prover_id, std::optional<std::string_view> device_text) {
  std::string text = fmt::format("{}|{}|{}|{}|{}", kMacLabel, role == MacRole::kResp ? "resp" : "init", peer_nonce,
                                 prover_nonce, prover_id);
  if (device_text) {
    text += '|';
    text += *device_text;
  }
  return text;
}

crypto::Bytes32 mesh_auth_mac(crypto::KeyView key, MacRole role, std::string_view peer_nonce,
                              std::string_view prover_nonce, std::string_view prover_id,
                              std::optional<std::string_view> device_text) {
  return crypto::hmac_sha256(key, as_bytes(mesh_auth_mac_text(role, peer_nonce, prover_nonce, prover_id, device_text)));
}

// The nonces are named from the verifier's view: its own nonce goes where the prover put its
// peer's nonce. A text that is not base64 gives a Base64 error, a MAC that does not match gives
// AuthFailed.
Status mesh_auth_verify(crypto::KeyView key, MacRole role, std::string_view own_nonce, std::string_view peer_nonce,
                        std::string_view peer_id, std::optional<std::string_view> device_text,
                        std::string_view mac_text) {
  auto mac = base64_decode(mac_text);
  if (!mac.ok()) return core_error(CoreError::base64(mac.error().message()));
  const std::string text = mesh_auth_mac_text(role, own_nonce, peer_nonce, peer_id, device_text);
  if (!crypto::hmac_sha256_verify(key, as_bytes(text), *mac))
    return core_error(CoreError::plain(CoreErrorCode::kAuthFailed));
  return {};
}

crypto::Key32 proof_key_derive(crypto::KeyView peer_auth_key, crypto::KeyView dh) {
  return crypto::hkdf_sha256_key(peer_auth_key, dh, as_bytes(kProofKeyLabel));
}

// Arguments are ordered by role, initiator before responder, and not by own and peer. Both sides
// thus arrive at the same two keys, and swapping a pair on one side would leave them unable to
// read each other.
DirectionKeys session_keys_derive(crypto::KeyView peer_auth_key, crypto::KeyView dh, std::string_view init_nonce,
                                  std::string_view resp_nonce, std::string_view init_id, std::string_view resp_id) {
  // "|" appears in neither base64 nor a device id, so the fields cannot run into each other.
  const std::string info = fmt::format("{}|{}|{}|{}|{}", kSessionKeyLabel, init_nonce, resp_nonce, init_id, resp_id);
  const crypto::Key32 prk = crypto::hkdf_sha256_extract(peer_auth_key, dh);
  std::array<std::uint8_t, 64> okm{};
  (void)crypto::hkdf_sha256_expand(prk.view(), as_bytes(info), okm);  // 64 bytes never exceed the limit
  // One 64-byte expansion is split into halves, so each direction has its own 32-byte key.
  DirectionKeys keys{crypto::Key32(ByteView(okm).first(32)), crypto::Key32(ByteView(okm).last(32))};
  // The keys hold their own copies by now, so the working buffer is cleared.
  secure_wipe(okm);
  return keys;
}

Result<Handshake> lan_hello_client(ByteStream& s, const HandshakeContext& ctx,
                                   std::optional<std::string_view> expected) {
  const HandshakeCredentials& c = ctx.credentials;
  KST_TRY(const std::string nonce, hello_fresh_nonce(ctx));
  const std::string own_pub = hello_own_device_text(c);
  const Hello hello{announced_version(c), ctx.own_id, ctx.own_name, nonce, own_pub};
  KST_TRY_STATUS(write_frame(s, as_bytes(json::record_encode(hello))));

  KST_TRY(const Bytes frame, read_frame(s, kChallengeFrameMax));
  KST_TRY(const Challenge ch, to_core(challenge_deserialize(frame)));
  KST_TRY_STATUS(hello_version_check(ch.v));
  KST_TRY_STATUS(hello_identity_check(ch.device, ch.device_pub));
  // If this device announces 20 and the peer 19, both go on at 19. Each side computes this by
  // itself; the agreed version is not sent.
  const std::uint32_t version = std::min(ch.v, announced_version(c));
  KST_TRY_STATUS(hello_pin_check(ctx, ch.device, version));
  KST_TRY(const HelloProofKeys keys, hello_proof_keys(c, version, ch.device_pub));
  // The responder proves itself first. Up to this point the id, name and key in the Challenge are
  // mere claims, and the client sends no proof of its own before they are verified.
  KST_TRY_STATUS(mesh_auth_verify(crypto::key_view(keys.mac_key), MacRole::kResp, nonce, ch.nonce, ch.device,
                                  hello_device_text_at(version, ch.device_pub), ch.mac));
  // The id is compared after the MAC, so a mismatch names a device that has proved it holds the
  // key.
  if (expected && *expected != ch.device)
    return core_error(CoreError::peer_id_mismatch(std::string(*expected), ch.device));
  Handshake out{hello_peer_of(ch.device, ch.name, version, ch.device_pub), std::nullopt};
  // A refusal here ends the handshake before the AuthProof is written, so the responder never
  // completes it. Dialling without an expected id skips the step.
  if (expected && ctx.bind_expected) KST_TRY_STATUS(ctx.bind_expected(out.peer));

  // The same layout with the sides exchanged: the responder's nonce is now the verifier's, and the
  // client's own id and device text are proved.
  const crypto::Bytes32 mac = mesh_auth_mac(crypto::key_view(keys.mac_key), MacRole::kInit, ch.nonce, nonce, ctx.own_id,
                                            hello_device_text_at(version, own_pub));
  KST_TRY_STATUS(write_frame(s, as_bytes(json::record_encode(AuthProof{base64_encode(mac)}))));

  if (keys.dh) {
    DirectionKeys d = session_keys_derive(crypto::key_view(c.peer_auth_key), crypto::key_view(*keys.dh), nonce,
                                          ch.nonce, ctx.own_id, ch.device);
    // The client lists initiator-to-responder first and the responder lists it second, so the
    // first key on one side is the second on the other.
    out.keys = SessionKeys{d.initiator_to_responder, d.responder_to_initiator};
    // Pinning waits for a verified MAC at 20, as a pin makes every later handshake with this id
    // below 20 fail. A pin set on a mere claim would lock out a device that cannot do 20.
    if (ctx.pins) ctx.pins->pin(ch.device);
  }
  return out;
}

Result<Handshake> lan_hello_respond(ByteStream& s, const HandshakeContext& ctx, const Hello& hello) {
  const HandshakeCredentials& c = ctx.credentials;
  KST_TRY_STATUS(hello_version_check(hello.v));
  KST_TRY_STATUS(hello_identity_check(hello.device, hello.device_pub));
  const std::uint32_t version = std::min(hello.v, announced_version(c));
  KST_TRY_STATUS(hello_pin_check(ctx, hello.device, version));
  // The cheap checks of the Hello come first, so a refused one costs neither randomness nor a key
  // agreement.
  KST_TRY(const std::string nonce, hello_fresh_nonce(ctx));
  KST_TRY(const HelloProofKeys keys, hello_proof_keys(c, version, hello.device_pub));
  const std::string own_pub = hello_own_device_text(c);
  // The responder's MAC goes out before the client has proved anything. Its role and the
  // responder's id are part of the text, so the client cannot send it back as its own proof.
  const crypto::Bytes32 mac = mesh_auth_mac(crypto::key_view(keys.mac_key), MacRole::kResp, hello.nonce, nonce,
                                            ctx.own_id, hello_device_text_at(version, own_pub));
  const Challenge ch{announced_version(c), ctx.own_id, ctx.own_name, nonce, base64_encode(mac), own_pub};
  KST_TRY_STATUS(write_frame(s, as_bytes(json::record_encode(ch))));

  KST_TRY(const Bytes frame, read_frame(s, kAuthProofFrameMax));
  KST_TRY(const AuthProof proof, to_core(auth_proof_deserialize(frame)));
  // Everything taken from the Hello is unproved until this succeeds; the peer record, the session
  // keys and the pin are all made after it.
  KST_TRY_STATUS(mesh_auth_verify(crypto::key_view(keys.mac_key), MacRole::kInit, nonce, hello.nonce, hello.device,
                                  hello_device_text_at(version, hello.device_pub), proof.mac));

  Handshake out{hello_peer_of(hello.device, hello.name, version, hello.device_pub), std::nullopt};
  if (keys.dh) {
    // The client is the initiator, so its nonce and id come first here too, matching the call in
    // lan_hello_client.
    DirectionKeys d = session_keys_derive(crypto::key_view(c.peer_auth_key), crypto::key_view(*keys.dh), hello.nonce,
                                          nonce, hello.device, ctx.own_id);
    out.keys = SessionKeys{d.responder_to_initiator, d.initiator_to_responder};
    if (ctx.pins) ctx.pins->pin(hello.device);
  }
  return out;
}

// The shapes are tried in a fixed order: vault probe, the given kinds in their order, then Hello.
// The first kind to recognise the payload decides, even when its verdict is a failure, so an
// earlier kind hides a later one that would match the same bytes.
Result<std::variant<PreAuthRequest, Hello>> first_frame_classify(ByteView payload, std::span<const PreAuthKind> kinds) {
  using Out = std::variant<PreAuthRequest, Hello>;
  // Vault metadata is never handed out before authentication: the probe is always refused.
  if (auto meta = get_vault_meta_request_deserialize(payload); meta.ok()) {
    if (auto st = get_vault_meta_request_check(*meta); !st.ok()) return hello_lan_error(st.error());
    return lan_protocol_error("no vault configured to answer pre-auth request");
  }
  for (const PreAuthKind& k : kinds) {
    const std::optional<Status> verdict = k.recognise(payload);
    // No verdict means the payload is not of this kind; a failed one means it is, but malformed,
    // and ends the search.
    if (!verdict) continue;
    if (!verdict->ok()) return hello_lan_error(verdict->error());
    return Out(PreAuthRequest{k.kind, Bytes(payload.begin(), payload.end())});
  }
  auto hello = hello_deserialize(payload);
  // The parse error is replaced by a general text, since the payload may never have been meant as
  // a Hello.
  if (!hello.ok()) return lan_protocol_error("unrecognized first frame");
  return Out(std::move(*hello));
}

Result<FirstFrame> lan_accept_first_frame(ByteStream& s, const HandshakeContext& ctx,
                                          std::span<const PreAuthKind> kinds) {
  KST_TRY(const Bytes payload, read_frame_refusing(s, kPreAuthFrameMax, "oversized pre-auth frame"));
  KST_TRY(auto first, first_frame_classify(payload, kinds));
  // Nothing has been written to the stream yet, so the feature that takes over the request sends
  // the first answer.
  if (auto* pre = std::get_if<PreAuthRequest>(&first)) return FirstFrame(std::move(*pre));
  KST_TRY(Handshake done, lan_hello_respond(s, ctx, std::get<Hello>(first)));
  return FirstFrame(std::move(done));
}

}  // namespace kst::lan
