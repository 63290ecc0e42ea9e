/*
 * Checks the length-prefixed frames that carry file chunks over QUIC and over TCP on the LAN,
 * using in-memory streams. A frame is a four-byte length and a body, and a chunk body starts with
 * a type, a sequence number and a last flag. Both transports share that layout but differ in their
 * limits and error codes, so most cases are run or listed for each.
 */
#include "core/filesend/transfer_frames.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error_of.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/buffer_byte_stream.hpp"

namespace kst::filesend {
namespace {

CoreErrorCode frame_code(const Error& e) { return core_error_of(e).code; }

// Writes the length high byte first: 4'194'314 is 0x0040000A and becomes 00 40 00 0A.
Bytes length_prefix(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

// Frames a body without the real senders, so a test can put on the wire what they would not write.
Bytes framed(ByteView body) {
  Bytes out = length_prefix(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(TransferFrames, FullChunkFitsAndOneByteMoreIsRefusedOnBothTransports) {
  const Bytes full(kSealedChunkMax, 0xAB), over(kSealedChunkMax + 1, 0xAB);
  for (const bool quic : {false, true}) {
    BufferByteStream out;
    ASSERT_TRUE((quic ? quic_chunk_send(out, 3, true, full) : lan_chunk_send(out, 3, true, full)).ok());
    // 4 length bytes plus a body of 4'194'314, which is the chunk header followed by the largest
    // sealed chunk.
    ASSERT_EQ(out.written.size(), 4'194'318u) << quic;
    EXPECT_EQ(Bytes(out.written.begin(), out.written.begin() + 4), length_prefix(4'194'314)) << quic;
    BufferByteStream in(out.written);
    auto back = quic ? quic_chunk_recv(in, 3) : lan_chunk_recv(in, 3);
    ASSERT_TRUE(back.ok()) << quic;
    EXPECT_EQ(*back, full);

    BufferByteStream refused;
    const Status r = quic ? quic_chunk_send(refused, 3, true, over) : lan_chunk_send(refused, 3, true, over);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(frame_code(r.error()), CoreErrorCode::kTransferTooLarge) << quic;
    // The size is checked before the first write, so a refused chunk leaves no partial frame on
    // the stream.
    EXPECT_TRUE(refused.written.empty()) << quic;
  }
}

TEST(TransferFrames, ReadersRefuseBadBodiesAndLengths) {
  Bytes nine(9, 1), type2(10, 0), seq5 = *chunk_body_encode(5, false, {}),
                                  last0 = *chunk_body_encode(4, false, Bytes{1});
  type2[0] = 2;
  // Larger than any chunk a sender of ours writes, so built by hand.
  Bytes big_body(5'000'000, 7);
  big_body[0] = kChunkBodyType;
  // Zeroes the rest of the header, so that the body reads as chunk 0, the number asked for below.
  std::fill_n(big_body.begin() + 1, 9, 0);
  struct Case {
    const char* what;
    Bytes wire;
    bool quic;
    CoreErrorCode code;  // kIo here means "succeeds"
    std::string text;
  };
  const Case cases[] = {
      {"9-byte body, QUIC", framed(nine), true, CoreErrorCode::kLanProtocol, "lan protocol error: bad quic frame"},
      {"9-byte body, TCP", framed(nine), false, CoreErrorCode::kLanProtocol, "lan protocol error: bad lan frame"},
      {"type 2, TCP", framed(type2), false, CoreErrorCode::kLanProtocol, "lan protocol error: bad lan frame"},
      {"seq 5 for 4, QUIC", framed(seq5), true, CoreErrorCode::kLanProtocol,
       "lan protocol error: quic chunk seq mismatch"},
      {"seq 5 for 4, TCP", framed(seq5), false, CoreErrorCode::kLanProtocol,
       "lan protocol error: lan chunk seq mismatch"},
      {"5,000,000-byte frame on TCP", length_prefix(5'000'000), false, CoreErrorCode::kTransferTooLarge, ""},
      {"64 MiB + 1 on QUIC", length_prefix(67'108'865), true, CoreErrorCode::kTransport,
       "file transfer transport error: oversized quic frame"},
      {"64 MiB + 1 on TCP", length_prefix(67'108'865), false, CoreErrorCode::kLanProtocol,
       "lan protocol error: oversized frame"},
      {"cut short on QUIC", Bytes{0, 0, 0, 20, 1}, true, CoreErrorCode::kTransport, ""},
  };
  for (const Case& c : cases) {
    BufferByteStream in(c.wire);
    // Every case is read as chunk 4, which is why a body numbered 5 is a mismatch.
    auto r = c.quic ? quic_chunk_recv(in, 4) : lan_chunk_recv(in, 4);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(frame_code(r.error()), c.code) << c.what << ": " << r.error().message();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().message(), c.text) << c.what;
    }
    // The length alone is enough to refuse the frame: four bytes are consumed and no body is
    // awaited. 5,000,000 is over the TCP chunk limit but under 64 MiB, past which the code becomes
    // kLanProtocol.
    if (c.code == CoreErrorCode::kTransferTooLarge) {
      EXPECT_EQ(in.consumed(), 4u) << "the body stays unread";
    }
  }
  // The last flag on the wire changes nothing; QUIC hands up a 5,000,000-byte frame.
  const Bytes flag_wire = framed(last0);
  BufferByteStream flag(flag_wire);
  EXPECT_EQ(*lan_chunk_recv(flag, 4), Bytes{1});
  const Bytes big_wire = framed(big_body);
  BufferByteStream big(big_wire);
  auto got = quic_chunk_recv(big, 0);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 5'000'000 - kChunkBodyHeader);
}

// The first byte alone marks an acknowledgement: 2 is one, whatever follows, while an empty body
// is not. An empty chunk is something else again, a full header with no data, and reading it
// succeeds with an empty result.
TEST(TransferFrames, AcknowledgementBodies) {
  EXPECT_TRUE(quic_body_is_ack(Bytes{2}));
  EXPECT_TRUE(quic_body_is_ack(Bytes{2, 9, 9}));
  EXPECT_FALSE(quic_body_is_ack(Bytes{}));
  EXPECT_FALSE(quic_body_is_ack(Bytes{1}));
  const Bytes empty_wire = framed(*chunk_body_encode(0, true, {}));
  BufferByteStream empty_chunk(empty_wire);
  auto r = quic_chunk_recv(empty_chunk, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace kst::filesend
