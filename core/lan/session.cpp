/*
 * Turns payloads into length-prefixed frames and, while the session is sealing, encrypts each
 * under its direction's key with a nonce made from a running counter. Both ends count frames
 * separately and send no counter, so the order of sealing, writing and reading has to agree. send
 * and receive do the whole job for one frame. The other path splits it: reserve_send,
 * prepare_frame and send_prepared going out, receive_wire and open_wire coming in, so that only
 * the stream and counter steps need the session's thread. broken_ stops later frames on both
 * paths.
 */
#include "core/lan/session.hpp"

#include "core/crypto/aead.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"

namespace kst::lan {
namespace {

crypto::Nonce24 session_counter_nonce(std::uint64_t counter) {
  crypto::Nonce24 n{};
  // Writes the counter big-endian into bytes 16 to 23: counter 258 gives n[22] = 1 and n[23] = 2,
  // the rest zero.
  for (int i = 0; i < 8; ++i) n[16 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return n;
}

}  // namespace

Bytes session_seal(crypto::KeyView key, std::uint64_t counter, ByteView plaintext) {
  return crypto::crypto_aead_seal(key, session_counter_nonce(counter), {}, plaintext);
}

Result<Bytes> session_open(crypto::KeyView key, std::uint64_t counter, ByteView sealed) {
  auto plain = crypto::crypto_aead_open(key, session_counter_nonce(counter), {}, sealed);
  if (!plain.ok()) return lan_protocol_error("session frame failed authentication");
  return plain;
}

Session::Session(ByteStream& stream, PeerHello peer, std::optional<SessionKeys> keys)
    : stream_(stream), peer_(std::move(peer)), keys_(std::move(keys)) {}

namespace {

// A buffer kept across frames holds at most this much once a larger frame has passed.
constexpr std::size_t kKeptBufferMax = 4 * 1024 * 1024 + 64;

std::span<std::uint8_t> kept_span(Bytes& buffer, std::size_t n) {
  // A buffer that is already long enough keeps its size, and the returned span covers exactly n
  // bytes, so leftovers of a longer earlier frame are never written out.
  if (buffer.size() < n || buffer.size() > kKeptBufferMax) buffer.resize(n);
  return std::span<std::uint8_t>(buffer).first(n);
}

void shrink_kept(Bytes& buffer) {
  // Swapping with an empty buffer gives the memory back, which clear() would not do.
  if (buffer.size() > kKeptBufferMax) Bytes().swap(buffer);
}

// A frame's 4-byte big-endian length at its front.
void put_length(std::span<std::uint8_t> frame, std::uint32_t n) {
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
}

}  // namespace

Status Session::send(ByteView payload) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!sealing()) return write_frame(stream_, payload);
  if (payload.size() > kFrameMax) return lan_protocol_error("frame too large");
  // The length names the sealed bytes; the cap the plaintext.
  const auto n = static_cast<std::uint32_t>(payload.size() + kSealOverhead);
  // A 100-byte payload gives n = 116 and a buffer of 120 bytes: 4 for the length, 100 of
  // ciphertext, 16 for the tag.
  const std::span<std::uint8_t> frame = kept_span(send_buffer_, 4 + std::size_t{n});
  put_length(frame, n);
  // The counter advances with the sealing, before the write, so a failed write cannot lead to a
  // second payload under the same nonce.
  crypto::crypto_aead_seal_into(crypto::key_view(keys_->send), session_counter_nonce(send_counter_++), {}, payload,
                                frame.subspan(4));
  const Status st = stream_.write_all(frame);
  shrink_kept(send_buffer_);
  return st;
}

Result<std::uint32_t> Session::sealed_length(std::uint64_t cap) {
  std::array<std::uint8_t, 4> len{};
  KST_TRY_STATUS(read_exact(stream_, len));
  const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) |
                          std::uint32_t{len[3]};
  // Must come before the subtraction below, which would wrap for a length under 16.
  if (n < kSealOverhead) return lan_protocol_error("session frame failed authentication");
  const std::uint64_t plain = n - kSealOverhead;
  if (plain > kFrameMax) return lan_protocol_error("oversized frame");
  // Kept apart from the frame limit error by its code: lan_read_version_vector looks for kTooLarge
  // to word its own message. A length of 116 under a cap of 64 reports 100 against 64.
  if (plain > cap) return core_error(CoreError::too_large(plain, cap));
  return n;
}

Result<Bytes> Session::receive(std::uint64_t cap) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!sealing()) return read_frame(stream_, cap);
  // Set first so that every early return below leaves the session ended, a frame over the cap
  // included, since its body stays unread in the stream.
  broken_ = true;  // until this frame has opened
  KST_TRY(const std::uint32_t n, sealed_length(cap));
  KST_TRY(const Bytes sealed, read_payload(stream_, n));
  KST_TRY(Bytes opened, session_open(crypto::key_view(keys_->receive), receive_counter_++, sealed));
  broken_ = false;
  return opened;
}

std::uint64_t Session::reserve_send(std::uint64_t count) {
  // With the counter at 5 and a count of 3, the frames take 5, 6 and 7 and the next send takes 8.
  const std::uint64_t first = send_counter_;
  if (sealing()) send_counter_ += count;
  return first;
}

Status Session::prepare_frame(std::uint64_t counter, std::span<std::uint8_t> frame) const {
  if (frame.size() < frame_overhead()) return lan_protocol_error("frame too large");
  const std::size_t payload = frame.size() - frame_overhead();
  if (payload > kFrameMax) return lan_protocol_error("frame too large");
  // Right in both modes: the tag's bytes are part of the frame when sealing and absent when not.
  put_length(frame, static_cast<std::uint32_t>(frame.size() - 4));
  if (sealing()) {
    const std::span<std::uint8_t> body = frame.subspan(4);
    // The plaintext already lies at the front of body and the ciphertext overwrites it, the tag
    // filling the last 16 bytes.
    crypto::crypto_aead_seal_into(crypto::key_view(keys_->send), session_counter_nonce(counter), {},
                                  body.first(payload), body);
  }
  return {};
}

Status Session::send_prepared(ByteView frame) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  return stream_.write_all(frame);
}

Status Session::receive_wire(Bytes& wire, std::uint64_t cap) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!sealing()) return read_frame_into(stream_, cap, wire);
  broken_ = true;  // until the frame is in
  KST_TRY(const std::uint32_t n, sealed_length(cap));
  KST_TRY_STATUS(read_growing(stream_, n, wire));
  // open_wire finds the end of the ciphertext from the size of the span it gets, so wire has to
  // hold exactly this frame.
  wire.resize(n);
  ++receive_counter_;
  // Cleared once the bytes are in, before anything is authenticated. open_wire is const and cannot
  // mark a failure, so its caller has to call poison().
  broken_ = false;
  return {};
}

Result<std::size_t> Session::open_wire(std::uint64_t counter, std::span<std::uint8_t> wire) const {
  if (!sealing()) return wire.size();
  if (wire.size() < kSealOverhead) return lan_protocol_error("session frame failed authentication");
  const std::size_t n = wire.size() - kSealOverhead;
  if (!crypto::crypto_aead_open_into(crypto::key_view(keys_->receive), session_counter_nonce(counter), {}, wire,
                                     wire.first(n))
           .ok())
    return lan_protocol_error("session frame failed authentication");
  return n;
}

Status write_op_frame(Session& s, std::string_view op) {
  const std::string payload = json::record_encode(Intent{std::string(op)});
  return s.send(as_bytes(payload));
}

Result<Intent> lan_read_op_frame(Session& s) {
  KST_TRY(const Bytes payload, s.receive(kFrameMax));
  return intent_from_payload(payload);
}

}  // namespace kst::lan
