/*
 * Runs the frame readers and writers against an in-memory stream, with no socket involved. A frame
 * is a four-byte big-endian length followed by the payload, which for the pairing messages is
 * JSON. The tests pin which check fires first on a bad length, how much input has been consumed by
 * then, and that frames written back to back are read back in the same order. The last test covers
 * the cut of a sighting's host list.
 */
#include "core/pairing/pair_frames.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/testing/pair_buffer_stream.hpp"

namespace kst::pairing {
namespace {

// The announced length and the real body size are separate, so a case can lie about its length:
// frame_of(4000, 10) promises 4000 bytes and carries 10 spaces.
Bytes frame_of(std::size_t announced, std::size_t body) {
  Bytes b = {static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
             static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
  b.resize(4 + body, ' ');
  return b;
}

// Puts the code name before the message for a CoreError, so one string comparison checks both
// category and wording.
std::string failure(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c ? std::string(core_error_code_name(c->code)) + ": " + e.message() : e.message();
}

TEST(PairFrames, PreAuthFramesAreCappedBeforeThePayloadIsRead) {
  {
    PairBufferStream s(frame_of(4096, 4096));
    s.set_read_step(7);  // bytes trickle in
    auto f = pair_read_frame(s, kPreAuthPairFrameCap);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->size(), 4096u);
  }
  // The reader must refuse on the length alone: after the two oversized cases the whole payload is
  // still unread. 67'108'865 is 64 MiB plus one and gives the protocol error, so that limit is
  // tested before the caller's cap. 4000 is within the cap, so there the body is read until the
  // stream ends.
  struct Case {
    std::size_t announced, sent;
    std::string error;
    std::size_t left;  // bytes the reader must not have taken
  } cases[] = {
      {4097, 4097, "TooLarge: payload of 4097 bytes exceeds the configured cap of 4096 bytes", 4097},
      {67'108'865, 8, "LanProtocol: lan protocol error: oversized frame", 8},
      {4000, 10, "Io: io error: early end of stream", 0},
  };
  for (const auto& c : cases) {
    PairBufferStream s(frame_of(c.announced, c.sent));
    auto f = pair_read_frame(s, kPreAuthPairFrameCap);
    ASSERT_FALSE(f.ok()) << c.announced;
    EXPECT_EQ(failure(f.error()), c.error);
    EXPECT_EQ(s.input_left(), c.left) << c.announced;
  }
  // The stream ends inside the length prefix itself.
  PairBufferStream s(Bytes{0, 0});
  EXPECT_EQ(failure(pair_read_frame(s, 10).error()), "Io: io error: early end of stream");
  PairBufferStream empty(frame_of(0, 0));
  EXPECT_TRUE(pair_read_frame(empty, 10)->empty());
}

TEST(PairFrames, EveryPairingFrameRoundTripsAndRefusesNonJson) {
  PairBufferStream out;
  ASSERT_TRUE(pair_write_hello_a_frame(out, HelloA{3, "i", "n", "o", "m", std::nullopt}).ok());
  ASSERT_TRUE(pair_write_accepted(out, true).ok());
  ASSERT_TRUE(pair_write_adopted_b_frame(out, AdoptedB{"t"}).ok());
  const Bytes written = out.take_output();
  const std::string hello_json = R"({"v":3,"id_a":"i","name_a":"n","nonce_a":"o","msg_a":"m"})";
  // Guards the iterator ranges below, which would run past the end of a shorter output.
  ASSERT_GE(written.size(), 4 + hello_json.size());
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4),
            (Bytes{0, 0, 0, static_cast<std::uint8_t>(hello_json.size())}));
  EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 4 + static_cast<std::ptrdiff_t>(hello_json.size())),
            hello_json);

  PairBufferStream in(written);
  auto hello = pair_read_hello_a_frame(in);
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ(hello->v, 3u);
  // An absent mesh_a is left out of the JSON and comes back as an empty optional.
  EXPECT_FALSE(hello->mesh_a);
  auto reply = pair_read_request_reply(in);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->accepted);
  EXPECT_EQ(pair_read_adopted_b_frame(in)->mac_adopt, "t");

  Bytes not_json = frame_of(3, 0);
  not_json.insert(not_json.end(), {'a', 'b', 'c'});
  PairBufferStream bad(not_json);
  auto r = pair_read_deliver_a_frame(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(as_core_error(r.error())->code, CoreErrorCode::kJson);
}

TEST(PairFrames, SightingsKeep32HostsRoutableIpv4First) {
  // Adds 40 hosts with the least useful group first, so keeping just the first 32 would lose eight
  // of the 192.168 addresses. The cut has to sort by group and keep the order within a group: 10 +
  // 10 + 10 leaves room for two link-local IPv6 hosts.
  mesh::JoinerSeen seen{"Laptop", "ab12 cd34 ef56 7890", {}, 41952, 7, "peer-1", 1};
  for (int i = 0; i < 10; ++i) seen.hosts.push_back("fe80::" + std::to_string(i + 1));
  for (int i = 0; i < 10; ++i) seen.hosts.push_back("169.254.0." + std::to_string(i + 1));
  for (int i = 0; i < 10; ++i) seen.hosts.push_back("fd00::" + std::to_string(i + 1));
  for (int i = 0; i < 10; ++i) seen.hosts.push_back("192.168.1." + std::to_string(i + 1));
  const mesh::JoinerSeen cut = joiner_seen_hosts_cut(seen);
  ASSERT_EQ(cut.hosts.size(), 32u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cut.hosts[i], "192.168.1." + std::to_string(i + 1));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cut.hosts[10 + i], "fd00::" + std::to_string(i + 1));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cut.hosts[20 + i], "169.254.0." + std::to_string(i + 1));
  EXPECT_EQ(cut.hosts[30], "fe80::1");
  EXPECT_EQ(cut.hosts[31], "fe80::2");
}

}  // namespace
}  // namespace kst::pairing
