#include "core/lan/session.hpp"

#include "core/crypto/aead.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"

namespace kst::lan {
namespace {

crypto::Nonce24 session_counter_nonce(std::uint64_t counter) {
  crypto::Nonce24 n{};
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

Status Session::send(ByteView payload) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!keys_) return write_frame(stream_, payload);
  if (payload.size() > kFrameMax) return lan_protocol_error("frame too large");
  const Bytes sealed = session_seal(crypto::key_view(keys_->send), send_counter_++, payload);
  // The length names the sealed bytes; the cap the plaintext.
  const auto n = static_cast<std::uint32_t>(sealed.size());
  const std::array<std::uint8_t, 4> len{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  KST_TRY_STATUS(stream_.write_all(len));
  return stream_.write_all(sealed);
}

Result<Bytes> Session::receive(std::uint64_t cap) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!keys_) return read_frame(stream_, cap);
  std::array<std::uint8_t, 4> len{};
  broken_ = true;  // until this frame has opened
  KST_TRY_STATUS(read_exact(stream_, len));
  const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) |
                          std::uint32_t{len[3]};
  if (n < kSealOverhead) return lan_protocol_error("session frame failed authentication");
  const std::uint64_t plain = n - kSealOverhead;
  if (plain > kFrameMax) return lan_protocol_error("oversized frame");
  if (plain > cap) return core_error(CoreError::too_large(plain, cap));
  KST_TRY(const Bytes sealed, read_payload(stream_, n));
  KST_TRY(Bytes opened, session_open(crypto::key_view(keys_->receive), receive_counter_++, sealed));
  broken_ = false;
  return opened;
}

Status Session::receive_into(Bytes& out, std::uint64_t cap) {
  if (broken_) return lan_protocol_error("session ended after a failed frame");
  if (!keys_) return read_frame_into(stream_, cap, out);
  KST_TRY(out, receive(cap));
  return {};
}

Status Session::send_op(std::string_view op) {
  const std::string payload = json::record_encode(Intent{std::string(op)});
  return send(as_bytes(payload));
}

Result<Intent> Session::receive_op() {
  KST_TRY(const Bytes payload, receive(kFrameMax));
  return intent_from_payload(payload);
}

}  // namespace kst::lan
