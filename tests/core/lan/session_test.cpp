#include "core/lan/session.hpp"

#include <gtest/gtest.h>

#include "core/lan/frame.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

SessionKeys keys(std::uint8_t a, std::uint8_t b) {
  SessionKeys k;
  k.send.bytes[0] = a;
  k.receive.bytes[0] = b;
  return k;
}

TEST(LanSession, SealedFramesOpenInOrderOnly) {
  auto p = test::stream_pair();
  Session left(*p.a, PeerHello{"r", "R", 20, std::nullopt}, keys(1, 2));
  Session right(*p.b, PeerHello{"l", "L", 20, std::nullopt}, keys(2, 1));
  ASSERT_TRUE(left.send(as_bytes("one")).ok());
  ASSERT_TRUE(write_op_frame(left, "sync").ok());
  EXPECT_EQ(to_string(*right.receive(16)), "one");
  EXPECT_EQ(lan_read_op_frame(right)->op, "sync");
  ASSERT_TRUE(right.send(Bytes{}).ok());
  auto empty = left.receive(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // The cap is on the plaintext; a sealed frame is 16 bytes longer on the wire.
  ASSERT_TRUE(left.send(as_bytes("12345")).ok());
  EXPECT_EQ(right.receive(4).error().message(), "payload of 5 bytes exceeds the configured cap of 4 bytes");

  // A frame sealed for a later counter (a dropped or replayed frame) does not open, and the
  // session refuses everything after it.
  auto q = test::stream_pair();
  Session sender(*q.a, PeerHello{}, keys(1, 2));
  Session receiver(*q.b, PeerHello{}, keys(2, 1));
  const Bytes skipped = session_seal(crypto::key_view(keys(1, 2).send), 1, as_bytes("x"));
  ASSERT_TRUE(write_frame(*q.a, skipped).ok());
  ASSERT_TRUE(sender.send(as_bytes("y")).ok());
  EXPECT_EQ(receiver.receive(16).error().message(), "lan protocol error: session frame failed authentication");
  EXPECT_FALSE(receiver.receive(16).ok());
  EXPECT_FALSE(receiver.send(as_bytes("z")).ok());
}

// Frames of a transfer read through one kept wire buffer: each opens as sent whatever the sizes
// before it, a frame read whole after them still opens, and the cap holds.
TEST(LanSession, SealedFramesReadThroughAKeptWireBuffer) {
  auto p = test::stream_pair();
  Session left(*p.a, PeerHello{"r", "R", 20, std::nullopt}, keys(1, 2));
  Session right(*p.b, PeerHello{"l", "L", 20, std::nullopt}, keys(2, 1));
  Bytes wire;
  for (const std::size_t size : {70'000u, 5u, 0u, 69'999u, 131'072u}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + size);
    ASSERT_TRUE(left.send(payload).ok());
    const std::uint64_t counter = right.receive_counter();
    ASSERT_TRUE(right.receive_wire(wire, 131'072).ok()) << size;
    auto n = right.open_wire(counter, wire);
    ASSERT_TRUE(n.ok()) << size;
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(*n)), payload) << size;
  }
  ASSERT_TRUE(left.send(as_bytes("by receive")).ok());
  EXPECT_EQ(to_string(*right.receive(64)), "by receive");
  ASSERT_TRUE(left.send(as_bytes("12345")).ok());
  EXPECT_EQ(right.receive_wire(wire, 4).error().message(), "payload of 5 bytes exceeds the configured cap of 4 bytes");
}

// A file's chunk frames: sealed on the workers out of order and written in order, or bare within
// a BareFrames scope, where no counter is taken and the frames after it open as before.
TEST(LanSession, PreparedFramesAndBareFrames) {
  auto p = test::stream_pair();
  Session left(*p.a, PeerHello{"r", "R", 21, std::nullopt}, keys(1, 2));
  Session right(*p.b, PeerHello{"l", "L", 21, std::nullopt}, keys(2, 1));
  const std::uint64_t first = left.reserve_send(2);
  std::vector<Bytes> frames;
  for (const char* text : {"zero", "one!"}) {
    Bytes f(left.frame_overhead() + 4);
    std::copy(text, text + 4, f.begin() + 4);
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(left.prepare_frame(first + 1, frames[1]).ok());  // the second one first
  ASSERT_TRUE(left.prepare_frame(first, frames[0]).ok());
  for (const Bytes& f : frames) ASSERT_TRUE(left.send_prepared(f).ok());
  Bytes wire;
  for (const char* text : {"zero", "one!"}) {
    const std::uint64_t counter = right.receive_counter();
    ASSERT_TRUE(right.receive_wire(wire, 4).ok());
    auto n = right.open_wire(counter, wire);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(to_string(ByteView(wire).first(*n)), text);
  }
  {
    const BareFrames bare_out(left, true);
    const BareFrames bare_in(right, true);
    EXPECT_EQ(left.frame_overhead(), 4u);
    EXPECT_EQ(left.reserve_send(5), left.reserve_send(0));
    ASSERT_TRUE(left.send(as_bytes("bare")).ok());
    ASSERT_TRUE(right.receive_wire(wire, 4).ok());
    EXPECT_EQ(to_string(wire), "bare");  // as it went on the wire
  }
  ASSERT_TRUE(left.send(as_bytes("sealed again")).ok());
  EXPECT_EQ(to_string(*right.receive(64)), "sealed again");
  // A changed byte in a prepared frame fails its opening.
  Bytes f(left.frame_overhead() + 3);
  ASSERT_TRUE(left.prepare_frame(left.reserve_send(1), f).ok());
  f[6] ^= 1;
  ASSERT_TRUE(left.send_prepared(f).ok());
  const std::uint64_t counter = right.receive_counter();
  ASSERT_TRUE(right.receive_wire(wire, 3).ok());
  EXPECT_EQ(right.open_wire(counter, wire).error().message(),
            "lan protocol error: session frame failed authentication");
}

TEST(LanSession, PlainFramesBelowTwenty) {
  auto p = test::stream_pair();
  Session left(*p.a, PeerHello{"r", "R", 19, std::nullopt}, std::nullopt);
  ASSERT_TRUE(write_op_frame(left, "get").ok());
  EXPECT_EQ(to_string(*read_frame(*p.b, kFrameMax)), R"({"op":"get"})");
}

}  // namespace
}  // namespace kst::lan
