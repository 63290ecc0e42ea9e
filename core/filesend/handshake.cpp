/*
 * Runs the two-message Noise exchange that proves each side's key over a byte stream. The
 * initiator writes then reads, the responder reads then writes, so the two calls must face each
 * other on one stream. Both mix the same prologue into the handshake, and a difference there makes
 * verification fail.
 */
#include "core/filesend/handshake.hpp"

#include <algorithm>

#include "core/crypto/noise_ik.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"

namespace kst::filesend {
namespace {

Error auth_failed() { return core_error(CoreError::plain(CoreErrorCode::kAuthFailed)); }
Error setup_failed() { return lan::lan_protocol_error("noise handshake setup failed"); }

// Sized once and filled in place: growing the vector by an insert made g++ see a copy past the
// label's end on its reallocation path.
Bytes prologue(ByteView binding) {
  // The label is 25 bytes, so a 32-byte binding gives 57.
  Bytes p(kNoisePrologue.size() + binding.size());
  const auto after_label = std::copy(kNoisePrologue.begin(), kNoisePrologue.end(), p.begin());
  std::copy(binding.begin(), binding.end(), after_label);
  return p;
}

}  // namespace

std::uint8_t direct_route_version_of(ByteView payload) { return payload.empty() ? 1 : payload[0]; }

Status lan_noise_initiator(ByteStream& s, crypto::KeyView own_secret, const crypto::Bytes32& peer_public,
                           ByteView binding, ByteView own_payload, Bytes* peer_payload) {
  // The peer's key is needed up front because message 1 is already encrypted to it.
  crypto::NoiseIk noise(crypto::NoiseRole::kInitiator, prologue(binding), own_secret, &peer_public);
  auto first = noise.write_message(own_payload);
  if (!first.ok()) return setup_failed();
  KST_TRY_STATUS(lan::write_frame(s, *first));
  KST_TRY(const Bytes second, lan::read_frame(s, kHandshakeFrameMax));
  auto payload = noise.read_message(second);
  if (!payload.ok() || !noise.complete()) return auth_failed();
  if (peer_payload) *peer_payload = std::move(payload).value();
  return {};
}

Result<crypto::Bytes32> lan_noise_responder(ByteStream& s, crypto::KeyView own_secret, const ExpectedKey& expected,
                                            ByteView binding, ByteView own_payload, Bytes* peer_payload) {
  crypto::NoiseIk noise(crypto::NoiseRole::kResponder, prologue(binding), own_secret, nullptr);
  KST_TRY(const Bytes first, lan::read_frame(s, kHandshakeFrameMax));
  auto payload = noise.read_message(first);
  if (!payload.ok()) return auth_failed();
  // Must stay ahead of write_message, so a refused key gets no answer.
  if (expected && (!noise.remote_static() || !expected(*noise.remote_static()))) return auth_failed();
  // Set before message 2 goes out, so it may hold a payload even when the call then fails.
  if (peer_payload) *peer_payload = std::move(payload).value();
  auto second = noise.write_message(own_payload);
  if (!second.ok()) return setup_failed();
  KST_TRY_STATUS(lan::write_frame(s, *second));
  if (!noise.complete() || !noise.remote_static()) return auth_failed();
  return *noise.remote_static();
}

}  // namespace kst::filesend
