#pragma once
// The peer proof at the start of a direct transfer: one Noise IK handshake inside the freshly
// opened stream (TCP on the local network, a QUIC stream on the internet routes), each message in
// one frame. The opening device is the initiator and must know the other device's file-send
// public key; the accepting device learns the initiator's key and checks it against the keys it
// expects. Only the proof is kept: the chunks are sealed by the chunk cipher, not by Noise.
//
// Before the proof is done the peer is a stranger, so a handshake frame may be no longer than the
// largest Noise message (512 bytes) and its body is read as it arrives.

#include <cstdint>
#include <functional>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::filesend {

inline constexpr std::string_view kNoisePrologue = "kestralon/filesend/lan/v1";
inline constexpr std::uint64_t kHandshakeFrameMax = 512;

// The version of the direct routes' transfer protocol (the LAN rung and the QUIC rungs), which each
// side names in one byte inside its handshake message; a device that names none speaks 1. From 2
// the receiver sends receipts (transfer_frames): the sender learns how far a broken transfer got
// and whether a finished one arrived.
inline constexpr std::uint8_t kDirectRouteVersion = 2;
inline constexpr std::uint8_t kReceiptsVersion = 2;
// The version a handshake payload names: 1 when it names none.
std::uint8_t direct_route_version_of(ByteView payload);

// Sends message 1 and reads message 2. AuthFailed when message 2 does not verify (the responder
// lacks the secret of `peer_public`); the frame reader's errors (Io, TooLarge above 512 bytes,
// LanProtocol "oversized frame") unchanged.
// `binding` is appended to the prologue: the QUIC routes put a value of their TLS session there,
// so the proof holds only on the connection it ran on. `own_payload` rides inside message 1 and
// the responder's payload of message 2 lands in `peer_payload` (a device that knows of none sends
// none and skips what it gets).
Status lan_noise_initiator(ByteStream& s, crypto::KeyView own_secret, const crypto::Bytes32& peer_public,
                           ByteView binding = {}, ByteView own_payload = {}, Bytes* peer_payload = nullptr);
// Reads message 1 and answers with message 2; the initiator's proven static public key. A
// message 1 that does not verify is AuthFailed and nothing is sent; so is one from a key that
// `expected` (when given) refuses, so a stranger's handshake never completes on its side.
using ExpectedKey = std::function<bool(const crypto::Bytes32&)>;
// The payloads as for the initiator, the other way round.
Result<crypto::Bytes32> lan_noise_responder(ByteStream& s, crypto::KeyView own_secret,
                                            const ExpectedKey& expected = nullptr, ByteView binding = {},
                                            ByteView own_payload = {}, Bytes* peer_payload = nullptr);

}  // namespace kst::filesend
