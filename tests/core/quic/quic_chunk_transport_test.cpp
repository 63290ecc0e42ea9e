#include "core/quic/quic_chunk_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/handshake.hpp"
#include "core/filesend/transfer_frames.hpp"
#include "platform/udp.hpp"
#include "tests/support/child_process.hpp"

namespace kst::quic {
namespace {

struct ChunkPeer {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
  crypto::KeyView secret() const { return crypto::key_view(keys.secret); }
};

struct ChunkPair {
  std::unique_ptr<ChunkTransport> opener;
  std::unique_ptr<ChunkTransport> acceptor;
  QuicConnection* opener_connection = nullptr;
  QuicConnection* acceptor_connection = nullptr;
};

// `version`: what both sides take the other to speak, in place of what their proofs named.
ChunkPair chunk_pair(QuicSettings s = {}, std::optional<std::uint8_t> version = std::nullopt) {
  const ChunkPeer a, b;
  auto socket = *platform::linux_udp_bind({"127.0.0.1", 0});
  const UdpAddress at = *socket->local_address();
  s.open_limit = std::chrono::milliseconds(5000);
  Result<AcceptedQuic> accepted = Error("not run");
  std::thread accepting([&] { accepted = quic_accept_blocking(std::move(socket), b.secret(), s); });
  auto opened =
      quic_connect_blocking(*platform::linux_udp_bind({"127.0.0.1", 0}), at, a.secret(), b.keys.public_key, s);
  accepting.join();
  EXPECT_TRUE(opened.ok() && accepted.ok());
  if (!opened.ok() || !accepted.ok()) return {};
  EXPECT_EQ(opened->peer_version, filesend::kDirectRouteVersion);
  EXPECT_EQ(accepted->transport.peer_version, filesend::kDirectRouteVersion);
  if (version) opened->peer_version = accepted->transport.peer_version = *version;
  ChunkPair out;
  out.opener_connection = opened->connection.get();
  out.acceptor_connection = accepted->transport.connection.get();
  out.opener = quic_chunk_transport(std::move(*opened));
  out.acceptor = quic_chunk_transport(std::move(accepted->transport));
  return out;
}

// A socket that loses every fifth datagram it sends once the connection is up, as a busy path does.
class LossySocket final : public DatagramSocket {
 public:
  explicit LossySocket(std::unique_ptr<DatagramSocket> inner) : inner_(std::move(inner)) {}
  Status send_to(const UdpAddress& to, ByteView data) override {
    if (++sent_ > kClean && sent_ % 5 == 0) return {};
    return inner_->send_to(to, data);
  }
  Result<std::optional<ReceivedDatagram>> receive(std::span<std::uint8_t> buf,
                                                  std::chrono::milliseconds wait) override {
    return inner_->receive(buf, wait);
  }
  void wake() override { inner_->wake(); }
  Result<UdpAddress> local_address() const override { return inner_->local_address(); }

 private:
  static constexpr std::uint64_t kClean = 20;  // the handshake and the proofs go through whole
  std::unique_ptr<DatagramSocket> inner_;
  std::atomic<std::uint64_t> sent_{0};
};

// The opener's close reaches the acceptor's connection soon after its finish returned.
bool test_wait_reason(const QuicConnection& c) {
  return test::wait_until([&] { return c.peer_close_reason() == kCompleteReason; }, std::chrono::seconds(5));
}

// The punch rung's way round: the sender opened the connection. Its finish waits for the
// receiver's acknowledgement and then closes with "complete". Between devices that speak receipts
// the sender knows how far the receiver got; with an older one it knows nothing before the end.
TEST(QuicChunkTransport, TheOpenerSendsWaitsForTheAcknowledgementAndClosesComplete) {
  for (const std::uint8_t version : {filesend::kDirectRouteVersion, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(version));
    ChunkPair p = chunk_pair({}, version);
    ASSERT_TRUE(p.opener && p.acceptor);
    Status finished = Error("not run");
    std::thread sender([&] {
      for (std::uint64_t seq = 0; seq < 3; ++seq) {
        EXPECT_TRUE(p.opener->send_chunk(seq, seq == 2, Bytes(100 + seq, static_cast<std::uint8_t>(seq))).ok());
      }
      finished = p.opener->finish();
    });
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
      auto got = p.acceptor->recv_chunk(seq);
      ASSERT_TRUE(got.ok() && got->has_value());
      EXPECT_EQ(**got, Bytes(100 + seq, static_cast<std::uint8_t>(seq)));
    }
    EXPECT_TRUE(p.acceptor->finish().ok());  // not the acceptor's step: nothing happens
    EXPECT_TRUE(p.acceptor->acknowledge().ok());
    sender.join();
    EXPECT_TRUE(finished.ok()) << finished.error().message();
    EXPECT_EQ(p.opener->resume_from(3), version == 1 ? 0u : 2u);
    ASSERT_TRUE(test_wait_reason(*p.acceptor_connection));
  }
}

// Over a path that loses packets the transfer still arrives whole, and the packets of its stream
// that had to be sent again are counted, with the round trip, once both ends saw it through.
TEST(QuicChunkTransport, APathThatLosesPacketsIsCountedAtTheEnd) {
  const ChunkPeer a, b;
  auto socket = *platform::linux_udp_bind({"127.0.0.1", 0});
  const UdpAddress at = *socket->local_address();
  QuicSettings s;
  s.open_limit = std::chrono::milliseconds(5000);
  Result<AcceptedQuic> accepted = Error("not run");
  std::thread accepting([&] { accepted = quic_accept_blocking(std::move(socket), b.secret(), s); });
  auto opened = quic_connect_blocking(std::make_unique<LossySocket>(*platform::linux_udp_bind({"127.0.0.1", 0})), at,
                                      a.secret(), b.keys.public_key, s);
  accepting.join();
  ASSERT_TRUE(opened.ok() && accepted.ok());
  ReliabilityCounters counters;
  auto opener = quic_chunk_transport(std::move(*opened));
  auto acceptor = quic_chunk_transport(std::move(accepted->transport));
  opener->count_into(&counters);
  const Bytes chunk(256 * 1024, 0x5a);
  Status finished = Error("not run");
  std::thread sender([&] {
    for (std::uint64_t seq = 0; seq < 4; ++seq) EXPECT_TRUE(opener->send_chunk(seq, seq == 3, chunk).ok());
    finished = opener->finish();
  });
  for (std::uint64_t seq = 0; seq < 4; ++seq) {
    auto got = acceptor->recv_chunk(seq);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(**got, chunk);
  }
  EXPECT_TRUE(acceptor->acknowledge().ok());
  sender.join();
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  EXPECT_GT(counters.get(Reliability::kQuicLostPacketsTotal), 0u);
}

// The helper's way round: the sender accepted the connection. Its finish returns only once the
// receiver has everything, even when the receiver drops its end at once.
TEST(QuicChunkTransport, AnAcceptingSenderWaitsUntilTheOpenerHasEverything) {
  ChunkPair p = chunk_pair();
  ASSERT_TRUE(p.opener && p.acceptor);
  const Bytes big(4 << 20, 0x5a);
  Status finished = Error("not run");
  std::thread sender([&] {
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
      EXPECT_TRUE(p.acceptor->send_chunk(seq, seq == 2, big).ok());
    }
    finished = p.acceptor->finish();
    p.acceptor.reset();  // the engine drops the transport as soon as the send returns
  });
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    auto got = p.opener->recv_chunk(seq);
    ASSERT_TRUE(got.ok() && got->has_value()) << seq;
  }
  EXPECT_TRUE(p.opener->acknowledge().ok());
  p.opener.reset();
  sender.join();
  EXPECT_TRUE(finished.ok()) << finished.error().message();
}

// A receiver that takes every chunk but never acknowledges (or answers with another frame): the
// sender's finish ends within its limit with the text for each, and closes the connection
// "complete", where it waited as long as the connection lived.
TEST(QuicChunkTransport, TheSendersWaitForTheAcknowledgementIsBounded) {
  QuicSettings quick;
  quick.ack_limit = std::chrono::milliseconds(700);
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers);
    ChunkPair p = chunk_pair(quick);
    ASSERT_TRUE(p.opener && p.acceptor);
    ASSERT_TRUE(p.opener->send_chunk(0, true, Bytes(64, 1)).ok());
    auto got = p.acceptor->recv_chunk(0);
    ASSERT_TRUE(got.ok() && got->has_value());
    if (answers) {
      const std::uint8_t other = 7;
      ASSERT_TRUE(filesend::quic_frame_write(p.acceptor_connection->stream(), ByteView(&other, 1)).ok());
    }
    const auto started = std::chrono::steady_clock::now();
    const Status finished = p.opener->finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(core_error_of(finished.error()).text,
              answers ? "quic completion frame was not an ack" : "quic completion not acknowledged");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(test_wait_reason(*p.acceptor_connection));
  }
}

TEST(QuicChunkTransport, RefusesAnOversizedChunkAndAFrameOfTheWrongSequence) {
  ChunkPair p = chunk_pair();
  ASSERT_TRUE(p.opener && p.acceptor);
  const auto big = p.opener->send_chunk(0, false, Bytes(4'194'305));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(core_error_of(big.error()).code, CoreErrorCode::kTransferTooLarge);
  ASSERT_TRUE(filesend::quic_chunk_send(p.opener_connection->stream(), 7, false, Bytes(10)).ok());
  const auto wrong = p.acceptor->recv_chunk(0);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message().find("quic chunk seq mismatch"), std::string::npos) << wrong.error().message();
}

}  // namespace
}  // namespace kst::quic
