#pragma once
// The frames of a direct file transfer. On every direct route the two devices share one reliable
// byte stream (a TCP connection on the local network, a QUIC stream on the internet routes) and
// speak length-prefixed frames on it: a 4-byte big-endian length and the body, at most 64 MiB.
// Chunk body: type 1, seq (8 bytes big-endian), last flag (1 byte), sealed chunk (0 to 4 MiB);
// acknowledgement body: the single byte 2 (on the LAN stream from direct-route version 2 only);
// confirmation body (from direct-route version 2): type 3, chunks written (8 bytes big-endian).
//
// The QUIC forms take any blocking stream, so the QUIC connection hands them its stream through
// a blocking adapter; the LAN forms use the LAN session's frame writer and reader.

#include <cstdint>
#include <string_view>

#include "core/base/byte_stream.hpp"
#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::filesend {

inline constexpr std::uint64_t kTransferFrameMax = 67'108'864;
inline constexpr std::size_t kSealedChunkMax = 4'194'304;
inline constexpr std::size_t kChunkBodyHeader = 10;
inline constexpr std::uint64_t kChunkBodyMax = kChunkBodyHeader + kSealedChunkMax;  // 4,194,314
inline constexpr std::uint8_t kChunkBodyType = 1;
inline constexpr std::uint8_t kAckBodyType = 2;
inline constexpr std::uint8_t kConfirmBodyType = 3;
inline constexpr std::uint64_t kReceiptBodyMax = 9;

// The chunk body in one buffer of 10 + n bytes; TransferTooLarge above kSealedChunkMax.
Result<Bytes> chunk_body_encode(std::uint64_t seq, bool last, ByteView sealed);
// The sealed chunk of a body read for `expected`: LanProtocol "bad <kind> frame" for a body under
// 10 bytes or of another type, "<kind> chunk seq mismatch" for another seq. The last flag on the
// wire is not looked at: the chunk cipher's associated data is the authority on the last chunk.
Result<Bytes> chunk_body_decode(ByteView body, std::uint64_t expected, std::string_view kind);

// Transport "quic frame too large" above 64 MiB (nothing written); the stream's failure as
// Transport "quic: <description>".
Status quic_frame_write(ByteStream& s, ByteView body);
// Transport "oversized quic frame" above 64 MiB (the body is not read); a stream failure or an
// early end as Transport "quic: <description>".
Result<Bytes> quic_frame_read(ByteStream& s);
Status quic_chunk_send(ByteStream& s, std::uint64_t seq, bool last, ByteView sealed);
// Any chunk up to the frame limit is handed up; the cipher decides what it holds.
Result<Bytes> quic_chunk_recv(ByteStream& s, std::uint64_t expected);
// True for an acknowledgement body: not empty and beginning with 2.
bool quic_body_is_ack(ByteView body);

// One chunk frame on the LAN TCP stream (socket failures are Io).
Status lan_chunk_send(ByteStream& s, std::uint64_t seq, bool last, ByteView sealed);
// Reads with the limit of one full chunk body: a longer frame is TransferTooLarge before its body
// is read; above 64 MiB it stays LanProtocol "oversized frame".
Result<Bytes> lan_chunk_recv(ByteStream& s, std::uint64_t expected);

// The receiver's word back on the stream (from direct-route version 2): `have` chunks are written, or the
// whole file checked out (the acknowledgement).
struct TransferReceipt {
  bool complete = false;
  std::uint64_t have = 0;
};
Bytes receipt_body_encode(const TransferReceipt& receipt);
// LanProtocol "bad <kind> receipt frame" for a body that is neither.
Result<TransferReceipt> receipt_body_decode(ByteView body, std::string_view kind);
Status lan_receipt_send(ByteStream& s, const TransferReceipt& receipt);
Result<TransferReceipt> lan_receipt_read(ByteStream& s);

}  // namespace kst::filesend
