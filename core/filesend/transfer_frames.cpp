/*
 * Builds and parses the chunk and receipt bodies of a file transfer and moves them as
 * length-prefixed frames over a byte stream. The QUIC and LAN paths share the same chunk encoder
 * and decoder and differ in the framing: the QUIC path writes its length prefix here, while the
 * LAN path leaves it to the lan functions. Chunks carry a sequence number, and the receiver passes
 * the one it expects next, since a chunk out of order is an error.
 */
#include "core/filesend/transfer_frames.hpp"

#include <array>
#include <string>

#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/lan/frame.hpp"

namespace kst::filesend {
namespace {

Error transport_error(std::string text) { return core_error(CoreError::transport(std::move(text))); }

Error quic_stream_error(const Error& err) { return transport_error("quic: " + err.message()); }

Error transfer_too_large() { return core_error(CoreError::plain(CoreErrorCode::kTransferTooLarge)); }

Status read_exact_quic(ByteStream& s, std::span<std::uint8_t> out) {
  auto r = lan::read_exact(s, out);
  if (!r.ok()) return quic_stream_error(r.error());
  return {};
}

}  // namespace

Result<Bytes> chunk_body_encode(std::uint64_t seq, bool last, ByteView sealed) {
  if (sealed.size() > kSealedChunkMax) return transfer_too_large();
  Bytes body(kChunkBodyHeader + sealed.size());
  body[0] = kChunkBodyType;
  // Most significant byte first: seq 258 becomes six zero bytes followed by 1 and 2.
  for (int i = 0; i < 8; ++i) body[1 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  body[9] = last ? 1 : 0;
  std::copy(sealed.begin(), sealed.end(), body.begin() + kChunkBodyHeader);
  return body;
}

Result<Bytes> chunk_body_decode(ByteView body, std::uint64_t expected, std::string_view kind) {
  // The size test comes first so that the indexing below stays in bounds; a body of exactly 10
  // bytes is valid and yields an empty chunk.
  if (body.size() < kChunkBodyHeader || body[0] != kChunkBodyType)
    return lan::lan_protocol_error("bad " + std::string(kind) + " frame");
  std::uint64_t seq = 0;
  for (int i = 1; i <= 8; ++i) seq = (seq << 8) | body[i];
  if (seq != expected) return lan::lan_protocol_error(std::string(kind) + " chunk seq mismatch");
  return Bytes(body.begin() + kChunkBodyHeader, body.end());
}

Status quic_frame_write(ByteStream& s, ByteView body) {
  if (body.size() > kTransferFrameMax) return transport_error("quic frame too large");
  // The limit checked above, 67,108,864, fits in 32 bits, so the cast loses nothing.
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::array<std::uint8_t, 4> len{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  // If the body write fails after this one succeeded, the peer is left in the middle of a frame,
  // so the stream cannot carry another one.
  if (auto r = s.write_all(len); !r.ok()) return quic_stream_error(r.error());
  if (auto r = s.write_all(body); !r.ok()) return quic_stream_error(r.error());
  return {};
}

Result<Bytes> quic_frame_read(ByteStream& s) {
  std::array<std::uint8_t, 4> len{};
  KST_TRY_STATUS(read_exact_quic(s, len));
  // The prefix of a full chunk frame is 00 40 00 0A, which decodes to 4,194,314.
  const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) |
                          std::uint32_t{len[3]};
  if (n > kTransferFrameMax) return transport_error("oversized quic frame");
  auto body = lan::read_payload(s, n);
  if (!body.ok()) return quic_stream_error(body.error());
  return body;
}

Status quic_chunk_send(ByteStream& s, std::uint64_t seq, bool last, ByteView sealed) {
  KST_TRY(const Bytes body, chunk_body_encode(seq, last, sealed));
  return quic_frame_write(s, body);
}

Result<Bytes> quic_chunk_recv(ByteStream& s, std::uint64_t expected) {
  KST_TRY(const Bytes body, quic_frame_read(s));
  return chunk_body_decode(body, expected, "quic");
}

// Looks at the first byte alone, whereas receipt_body_decode accepts an acknowledgement only when
// it is exactly one byte long.
bool quic_body_is_ack(ByteView body) { return !body.empty() && body[0] == kAckBodyType; }

Status lan_chunk_send(ByteStream& s, std::uint64_t seq, bool last, ByteView sealed) {
  KST_TRY(const Bytes body, chunk_body_encode(seq, last, sealed));
  return lan::write_frame(s, body);
}

Result<Bytes> lan_chunk_recv(ByteStream& s, std::uint64_t expected) {
  auto body = lan::read_frame(s, kChunkBodyMax);
  if (!body.ok()) {
    // Only the size error is translated, so an oversized chunk has the same code here as in
    // chunk_body_encode; other frame errors pass through unchanged.
    if (core_error_of(body.error()).code == CoreErrorCode::kTooLarge) return transfer_too_large();
    return std::move(body).error();
  }
  return chunk_body_decode(*body, expected, "lan");
}

Bytes receipt_body_encode(const TransferReceipt& receipt) {
  // A complete receipt drops `have`, so the decoder returns 0 for it and callers must look at
  // `complete` first.
  if (receipt.complete) return Bytes{kAckBodyType};
  Bytes body(1 + 8);
  body[0] = kConfirmBodyType;
  for (int i = 0; i < 8; ++i) body[1 + i] = static_cast<std::uint8_t>(receipt.have >> (56 - 8 * i));
  return body;
}

Result<TransferReceipt> receipt_body_decode(ByteView body, std::string_view kind) {
  if (body.size() == 1 && body[0] == kAckBodyType) return TransferReceipt{true, 0};
  // An empty body fails the size test before body[0] is read.
  if (body.size() != 9 || body[0] != kConfirmBodyType)
    return lan::lan_protocol_error("bad " + std::string(kind) + " receipt frame");
  TransferReceipt r;
  for (int i = 1; i <= 8; ++i) r.have = (r.have << 8) | body[i];
  return r;
}

Status lan_receipt_send(ByteStream& s, const TransferReceipt& receipt) {
  return lan::write_frame(s, receipt_body_encode(receipt));
}

Result<TransferReceipt> lan_receipt_read(ByteStream& s) {
  KST_TRY(const Bytes body, lan::read_frame(s, kReceiptBodyMax));
  return receipt_body_decode(body, "lan");
}

}  // namespace kst::filesend
