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

// From this version on the chunk frames of a file offer go bare inside a sealed session (BareFrames).
inline constexpr std::uint32_t kLanBareChunksVersion = 21;
// From this version on a chunked file offer ends with the sender's digest of the whole file, which
// the receiver checks before it keeps the file.
inline constexpr std::uint32_t kLanOfferDigestVersion = 22;

class Session {
 public:
  Session(ByteStream& stream, PeerHello peer, std::optional<SessionKeys> keys);

  const PeerHello& peer() const { return peer_; }
  bool sealed() const { return keys_.has_value(); }
  // Whether the frames that go now are sealed: a sealed session outside a BareFrames scope.
  bool sealing() const { return keys_.has_value() && !bare_; }

  // One frame (write_frame rules), sealed under the next send counter at protocol 20, its length
  // and body in one write.
  Status send(ByteView payload);
  // One frame of at most `cap` plaintext bytes (read_frame rules). A sealed frame that does not
  // open is LanProtocol "session frame failed authentication"; the session is then unusable.
  Result<Bytes> receive(std::uint64_t cap);

  // Frames sealed and opened away from the session's thread, for a stream of large frames (a
  // file's chunks) whose crypto runs on several threads. An outgoing frame buffer holds the 4-byte
  // length, the payload and, when sealed, 16 spare bytes for the tag: frame_overhead() beside the
  // payload. A failed batch leaves the session unusable (poison), as a failed frame does.
  std::size_t frame_overhead() const { return 4 + (sealing() ? kSealOverhead : 0); }
  // The send counters of the next `count` frames, which must then go out in that order (none are
  // taken while the frames go bare).
  std::uint64_t reserve_send(std::uint64_t count);
  // Writes the length and seals the payload in place under `counter`; any thread, any order.
  Status prepare_frame(std::uint64_t counter, std::span<std::uint8_t> frame) const;
  Status send_prepared(ByteView frame);
  // The next frame's bytes as they came into `wire` (its length checked against the limits and
  // `cap` as receive checks it); the frame is under the counter receive_counter() named just before.
  std::uint64_t receive_counter() const { return receive_counter_; }
  Status receive_wire(Bytes& wire, std::uint64_t cap);
  // Opens a frame receive_wire read, in place; any thread, any order. Gives the plaintext's length
  // (the first bytes of `wire`), or LanProtocol "session frame failed authentication".
  Result<std::size_t> open_wire(std::uint64_t counter, std::span<std::uint8_t> wire) const;
  void poison() { broken_ = true; }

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
  bool bare_ = false;
  friend class BareFrames;
  // Sealed frames sent pass through this, kept across frames (ciphertext only).
  Bytes send_buffer_;
};

// Within its scope, when `bare` is set, the session's frames go as they are, with no seal and no
// counter: a file offer's chunk frames from protocol 21 on. Each chunk is already sealed under the
// transfer's own key and bound to its place in the file, and the header that carries that key
// went sealed, so a second seal would only double the crypto of a transfer; a chunk changed on
// the way still fails, as the chunk cipher's ChunkAuth. Set and cleared on the session's thread,
// with no chunk thread running.
class BareFrames {
 public:
  BareFrames(Session& s, bool bare) : s_(s), was_(s.bare_) { s_.bare_ = was_ || bare; }
  ~BareFrames() { s_.bare_ = was_; }
  BareFrames(const BareFrames&) = delete;
  BareFrames& operator=(const BareFrames&) = delete;

 private:
  Session& s_;
  bool was_;
};

// The request frame {"op": ...} of a session; a payload that is not one is Json.
Status write_op_frame(Session& s, std::string_view op);
Result<Intent> lan_read_op_frame(Session& s);

// Seals or opens one payload as a session at protocol 20 does (for the fuzz target and the
// benchmark): XChaCha20-Poly1305 under `key`, nonce = 16 zero bytes and the big-endian counter.
Bytes session_seal(crypto::KeyView key, std::uint64_t counter, ByteView plaintext);
Result<Bytes> session_open(crypto::KeyView key, std::uint64_t counter, ByteView sealed);

}  // namespace kst::lan
