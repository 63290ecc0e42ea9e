#pragma once
// An authenticated LAN session: the stream, the peer the handshake proved, and at protocol 20 the
// per-direction keys that seal every frame after the handshake. Every operation reads and writes
// its frames through send()/receive(), never through the stream, so at 20 an on-path host can
// neither inject nor change a frame: the first frame that fails to open ends the session.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/byte_stream.hpp"
#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/lan/lan_messages.hpp"

namespace kst::lan {

// The peer as the handshake proved it.
struct PeerHello {
  std::string device;                                      // checked with peer_device_id_check
  std::string name;                                        // hello_name_clean
  std::uint32_t version = 0;                               // the session's protocol version: min(peer's v, ours)
  std::optional<std::array<std::uint8_t, 32>> device_key;  // from protocol 13; at 20 proved by DH
  friend bool operator==(const PeerHello&, const PeerHello&) = default;
};

// The keys of one direction each; from the handshake at protocol 20.
struct SessionKeys {
  crypto::Key32 send;
  crypto::Key32 receive;
};

// A sealed frame is its plaintext plus this tag; the frame limit applies to the plaintext.
inline constexpr std::size_t kSealOverhead = 16;

class Session {
 public:
  Session(ByteStream& stream, PeerHello peer, std::optional<SessionKeys> keys);

  const PeerHello& peer() const { return peer_; }
  bool sealed() const { return keys_.has_value(); }

  // One frame (write_frame rules), sealed under the next send counter at protocol 20, its length
  // and body in one write.
  Status send(ByteView payload);
  // One frame of at most `cap` plaintext bytes (read_frame rules). A sealed frame that does not
  // open is LanProtocol "session frame failed authentication"; the session is then unusable.
  Result<Bytes> receive(std::uint64_t cap);
  // The same into `out` (read_frame_into), for a caller that reads many large frames.
  Status receive_into(Bytes& out, std::uint64_t cap);

  // The request frame {"op": ...}.
  Status send_op(std::string_view op);
  Result<Intent> receive_op();

  // The underlying stream, for what the session layer does not frame (never for frames).
  ByteStream& stream() { return stream_; }

 private:
  // A sealed frame's length, checked against the limits and `cap`.
  Result<std::uint32_t> sealed_length(std::uint64_t cap);

  ByteStream& stream_;
  PeerHello peer_;
  std::optional<SessionKeys> keys_;
  std::uint64_t send_counter_ = 0;
  std::uint64_t receive_counter_ = 0;
  bool broken_ = false;
  // Sealed frames of a file's chunks pass through these, kept across frames (ciphertext only).
  Bytes send_buffer_;
  Bytes receive_buffer_;
};

// Seals or opens one payload as a session at protocol 20 does (for the fuzz target and the
// benchmark): XChaCha20-Poly1305 under `key`, nonce = 16 zero bytes and the big-endian counter.
Bytes session_seal(crypto::KeyView key, std::uint64_t counter, ByteView plaintext);
Result<Bytes> session_open(crypto::KeyView key, std::uint64_t counter, ByteView sealed);

}  // namespace kst::lan
