#include "core/lan/frame.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error/core_error.hpp"
#include "core/lan/session.hpp"
#include "core/testing/buffer_byte_stream.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

using test::frame_bytes;
using test::length_bytes;

// The stream keeps a view: each test keeps its input alive beside it.
class BufferStream {
 public:
  explicit BufferStream(Bytes in = {}) : in_(std::move(in)), s_(in_) {}
  operator ByteStream&() { return s_; }
  std::size_t consumed() const { return s_.consumed(); }
  const Bytes& out() const { return s_.written; }

 private:
  Bytes in_;
  BufferByteStream s_;
};

template <class T>
std::string message_of(const Result<T>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

TEST(LanFrame, WritesLengthThenPayload) {
  BufferStream s;
  ASSERT_TRUE(write_frame(s, as_bytes("abc")).ok());
  EXPECT_EQ(s.out(), frame_bytes("abc"));
  BufferStream op;
  Session plain(op, PeerHello{}, std::nullopt);  // no keys: frames as they are
  ASSERT_TRUE(write_op_frame(plain, "sync").ok());
  EXPECT_EQ(op.out(), frame_bytes(R"({"op":"sync"})"));
}

TEST(LanFrame, LimitsAtTheEdges) {
  // The absolute limit: exactly 64 MiB goes both ways; one byte more is refused before allocation.
  const Bytes big(kFrameMax, 0x5a);
  BufferStream w;
  ASSERT_TRUE(write_frame(w, big).ok());
  BufferStream r(w.out());
  auto back = read_frame(r, kFrameMax);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->size(), kFrameMax);
  const Bytes over(kFrameMax + 1, 0);
  BufferStream w2;
  EXPECT_EQ(write_frame(w2, over).error().message(), "lan protocol error: frame too large");
  EXPECT_TRUE(w2.out().empty());
  BufferStream r2(length_bytes(kFrameMax + 1));
  EXPECT_EQ(message_of(read_frame(r2, kFrameMax)), "lan protocol error: oversized frame");

  // The reader's cap: equal is read, one more is TooLarge with the payload left unread.
  BufferStream at(frame_bytes("12345"));
  EXPECT_EQ(message_of(read_frame(at, 5)), "ok");
  BufferStream above(frame_bytes("123456"));
  auto refused = read_frame(above, 5);
  ASSERT_FALSE(refused.ok());
  const CoreError* e = as_core_error(refused.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::kTooLarge);
  EXPECT_EQ(e->num, 6u);
  EXPECT_EQ(e->num2, 5u);
  EXPECT_EQ(above.consumed(), 4u);
}

TEST(LanFrame, EmptyAndCutFrames) {
  BufferStream empty(length_bytes(0));
  auto payload = read_frame(empty, kFrameMax);
  ASSERT_TRUE(payload.ok());
  EXPECT_TRUE(payload->empty());
  BufferStream empty_op(length_bytes(0));
  Session empty_session(empty_op, PeerHello{}, std::nullopt);
  EXPECT_EQ(as_core_error(lan_read_op_frame(empty_session).error())->code, CoreErrorCode::kJson);

  const std::string eof = "io error: failed to fill whole buffer";
  BufferStream half_length(Bytes{0, 0});
  EXPECT_EQ(message_of(read_frame(half_length, kFrameMax)), eof);
  Bytes cut = frame_bytes("abcdef");
  cut.resize(7);
  BufferStream mid_payload(cut);
  EXPECT_EQ(message_of(read_frame(mid_payload, kFrameMax)), eof);
}

TEST(LanFrame, RequestFrameAllowsTrailingWhiteSpaceOnly) {
  BufferStream spaces(frame_bytes(R"({"op":"get"}   )"));
  Session spaced(spaces, PeerHello{}, std::nullopt);
  auto intent = lan_read_op_frame(spaced);
  ASSERT_TRUE(intent.ok()) << intent.error().message();
  EXPECT_EQ(intent->op, "get");
  BufferStream letter(frame_bytes(R"({"op":"get"}x)"));
  Session trailing(letter, PeerHello{}, std::nullopt);
  EXPECT_EQ(as_core_error(lan_read_op_frame(trailing).error())->code, CoreErrorCode::kJson);
}

TEST(LanFrame, AnnouncedLengthCostsNoMemoryUntilBytesArrive) {
  // A peer that announces 64 MiB and sends 10 bytes, then ends: the reader has grown only to its
  // first step, never to the announced size.
  Bytes in = length_bytes(kFrameMax);
  in.resize(in.size() + 10, 1);
  BufferStream s(in);
  EXPECT_EQ(message_of(read_frame(s, kFrameMax)), "io error: failed to fill whole buffer");
  // Over a real socket as well: a payload arriving in pieces is put together whole.
  auto pair = test::stream_pair();
  const Bytes payload(300'000, 7);
  std::thread writer([&] { ASSERT_TRUE(write_frame(*pair.a, payload).ok()); });
  auto got = read_frame(*pair.b, kFrameMax);
  writer.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, payload);
}

}  // namespace
}  // namespace kst::lan
