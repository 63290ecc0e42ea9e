/*
 * Runs QuicConnection as client and server against each other over loopback UDP in one process.
 * Since accept blocks until a client arrives, it gets its own thread while the test thread
 * connects, and its result is read only after the join. connected() wraps this and returns a pair
 * whose server stream is already open; the tests then send data, fins, a close or nothing at all
 * through it. The tests of the opening limit and of a protocol mismatch open their connections by
 * hand, because there no pair comes up.
 */
#include "core/quic/quic_connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/crypto/sha256.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/transfer_frames.hpp"
#include "platform/udp.hpp"

namespace kst::quic {
namespace {

// Port 0 lets the system pick a free port; a caller that needs the address reads it from the
// socket.
std::unique_ptr<DatagramSocket> loopback_socket() {
  auto s = platform::linux_udp_bind({"127.0.0.1", 0});
  EXPECT_TRUE(s.ok()) << s.error().message();
  return std::move(*s);
}

// Only the opening limit differs from the defaults, so a connection that does not come up fails
// its test within seconds.
QuicSettings quick_settings() {
  QuicSettings s;
  s.open_limit = std::chrono::milliseconds(5000);
  return s;
}

// Both pointers are null when either end failed to open, so a test checks them before use.
struct ConnectedPair {
  std::unique_ptr<QuicConnection> client;
  std::unique_ptr<QuicConnection> server;
};

// Our client and our server over loopback. The server's stream appears with the first byte the
// client writes, so the client says one byte first and the server reads it.
ConnectedPair connected(const QuicSettings& client_settings = quick_settings(),
                        const QuicSettings& server_settings = quick_settings()) {
  auto server_socket = loopback_socket();
  // Read before the socket moves into the accepting thread. As the socket is already bound, the
  // client's first datagrams queue in it even when accept starts late.
  const UdpAddress at = *server_socket->local_address();
  Result<std::unique_ptr<QuicConnection>> server = Error("not run");
  std::thread accepting([&] { server = QuicConnection::accept(std::move(server_socket), server_settings); });
  auto client = QuicConnection::connect(loopback_socket(), at, client_settings);
  if (client.ok()) {
    // Stays ahead of the join, so that an accept that needs the stream to exist is not left
    // waiting.
    EXPECT_TRUE((*client)->stream().write_all(as_bytes(std::string_view("!"))).ok());
  }
  // If connect failed, nobody speaks to the server and accept returns at its own open_limit, so
  // the join still ends.
  accepting.join();
  EXPECT_TRUE(client.ok()) << client.error().message();
  EXPECT_TRUE(server.ok()) << server.error().message();
  if (!client.ok() || !server.ok()) return {};
  // Takes the "!" out, so that what a test reads starts with its own first byte.
  std::uint8_t first = 0;
  EXPECT_EQ(*(*server)->stream().read_some({&first, 1}), 1u);
  return {std::move(*client), std::move(*server)};
}

// Collects bytes until a read gives zero, which is the peer's fin. It blocks until then, so the
// peer must have finished its side. A read error is recorded as a failure and ends the loop with
// what came so far.
Bytes read_to_end(ByteStream& s) {
  Bytes out;
  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    auto n = s.read_some(buf);
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(QuicConnection, CarriesBothDirectionsAndEndsEachWithItsFin) {
  ConnectedPair p = connected();
  ASSERT_TRUE(p.client && p.server);
  EXPECT_EQ(p.client->alpn(), kFilesendAlpn);
  EXPECT_EQ(p.server->alpn(), kFilesendAlpn);
  ASSERT_TRUE(p.client->stream().write_all(as_bytes(std::string_view("hello server"))).ok());
  // Ends only the client's sending direction; the server's answer below still travels over the
  // same connection.
  ASSERT_TRUE(p.client->finish(std::chrono::seconds(30)).ok());
  EXPECT_EQ(read_to_end(p.server->stream()), Bytes(as_bytes(std::string_view("hello server")).begin(),
                                                   as_bytes(std::string_view("hello server")).end()));
  ASSERT_TRUE(p.server->stream().write_all(as_bytes(std::string_view("hello client"))).ok());
  ASSERT_TRUE(p.server->finish(std::chrono::seconds(30)).ok());
  EXPECT_EQ(read_to_end(p.client->stream()).size(), 12u);
  // Writing after this side's fin is refused rather than lost.
  EXPECT_FALSE(p.client->stream().write_all(as_bytes(std::string_view("late"))).ok());
}

TEST(QuicConnection, BothEndsShareOneExporterValueThatAnotherConnectionDoesNotHave) {
  ConnectedPair one = connected();
  ConnectedPair two = connected();
  ASSERT_TRUE(one.client && two.client);
  const auto a = one.client->exporter("EXPORTER-test", 32);
  const auto b = one.server->exporter("EXPORTER-test", 32);
  const auto c = two.client->exporter("EXPORTER-test", 32);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  // The label enters the value too: on one connection another label gives other bytes.
  EXPECT_NE(*a, *one.client->exporter("EXPORTER-other", 32));
}

// 48 MiB in chunk frames of 4 MiB, more than twice the send queue and six times the receive window.
TEST(QuicConnection, MovesLargeTransfersInChunkFramesIntact) {
  ConnectedPair p = connected();
  ASSERT_TRUE(p.client && p.server);
  constexpr std::uint64_t kChunks = 12;
  Bytes chunk(filesend::kSealedChunkMax);
  crypto::Sha256 sent_hash;
  Result<crypto::Bytes32> got_hash = Error("not run");
  // Reading has to run beside the writing. By the sizes above, less than 24 MiB fits the send
  // queue and 8 MiB the window, so a writer with no reader would stall before 48 MiB. Hashing
  // chunk by chunk spares keeping the data for the comparison.
  std::thread receiver([&] {
    crypto::Sha256 h;
    for (std::uint64_t seq = 0; seq < kChunks; ++seq) {
      auto body = filesend::quic_chunk_recv(p.server->stream(), seq);
      if (!body.ok()) {
        // Kept in the result so that the test thread can report the reason after the join.
        got_hash = body.error();
        return;
      }
      h.update(*body);
    }
    got_hash = h.finish();
  });
  // The fixed seed gives the same bytes in each run. It must not be zero, because shifts and xors
  // of zero stay zero. The state carries on from chunk to chunk, so the chunks differ and one
  // swapped or repeated would change the hash.
  std::uint32_t x = 2463534242u;
  for (std::uint64_t seq = 0; seq < kChunks; ++seq) {
    for (auto& b : chunk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    sent_hash.update(chunk);
    // The last-chunk flag is true for seq 11 only, since 11 + 1 equals kChunks.
    ASSERT_TRUE(filesend::quic_chunk_send(p.client->stream(), seq, seq + 1 == kChunks, chunk).ok());
  }
  ASSERT_TRUE(p.client->finish(std::chrono::seconds(30)).ok());
  receiver.join();
  ASSERT_TRUE(got_hash.ok()) << got_hash.error().message();
  EXPECT_EQ(*got_hash, sent_hash.finish());
}

TEST(QuicConnection, TheClosingReasonReachesThePeerWhoseNextReadFails) {
  ConnectedPair p = connected();
  ASSERT_TRUE(p.client && p.server);
  p.client->close("complete");
  std::uint8_t b = 0;
  // The read has to fail here: zero bytes would look like an ordinary end of the stream.
  const auto r = p.server->stream().read_some({&b, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(core_error_of(r.error()).code, CoreErrorCode::kIo);
  EXPECT_NE(r.error().message().find("quic: closed by peer: complete"), std::string::npos) << r.error().message();
  // The bare reason, without the prefix that the error text puts before it.
  EXPECT_EQ(p.server->peer_close_reason(), "complete");
}

TEST(QuicConnection, APeerThatVanishesIsNoticedAfterTheIdleTimeOutWhileKeepAlivesHoldALiveOne) {
  QuicSettings s = quick_settings();
  s.idle_timeout = std::chrono::milliseconds(900);
  // Must stay well below the idle time-out: at 250 ms three keep-alives fit into 900 ms, so a late
  // one does not end the connection.
  s.keep_alive = std::chrono::milliseconds(250);
  ConnectedPair p = connected(s, s);
  ASSERT_TRUE(p.client && p.server);
  // Three idle time-outs with nothing to say: the keep-alives keep the connection up.
  std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  ASSERT_TRUE(p.client->stream().write_all(as_bytes(std::string_view("x"))).ok());
  std::uint8_t b = 0;
  ASSERT_TRUE(p.server->stream().read_some({&b, 1}).ok());
  // The client goes without a word, as a sleeping device does.
  p.client.reset();
  const auto start = std::chrono::steady_clock::now();
  // Blocks until the idle timer ends it, about 900 ms after the last packet. The text checked
  // below tells this from a close, which would read "closed by peer".
  const auto r = p.server->stream().read_some({&b, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("quic: idle timeout"), std::string::npos) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(QuicConnection, OpeningAndAcceptingGiveUpAtTheirLimit) {
  QuicSettings s = quick_settings();
  s.open_limit = std::chrono::milliseconds(300);
  // Holding the port matters: for an unbound one the system may report it unreachable, and connect
  // could then fail for a reason other than its limit.
  auto silent = loopback_socket();  // bound, never answers
  auto connect = QuicConnection::connect(loopback_socket(), *silent->local_address(), s);
  ASSERT_FALSE(connect.ok());
  EXPECT_EQ(core_error_of(connect.error()).code, CoreErrorCode::kTransport);
  EXPECT_NE(connect.error().message().find("quic connect timed out"), std::string::npos);
  auto accept = QuicConnection::accept(loopback_socket(), s);
  ASSERT_FALSE(accept.ok());
  EXPECT_NE(accept.error().message().find("quic accept timed out"), std::string::npos);
}

TEST(QuicConnection, APeerOfferingAnotherProtocolIsRefusedDuringTheHandshake) {
  QuicSettings other = quick_settings();
  other.alpn = "h3";
  auto server_socket = loopback_socket();
  const UdpAddress at = *server_socket->local_address();
  QuicSettings server_settings = quick_settings();
  // The refused client gives the server no connection, so accept may run to its limit; 1.5 s
  // instead of 5 s keeps the join short.
  server_settings.open_limit = std::chrono::milliseconds(1500);
  Result<std::unique_ptr<QuicConnection>> server = Error("not run");
  std::thread accepting([&] { server = QuicConnection::accept(std::move(server_socket), server_settings); });
  auto client = QuicConnection::connect(loopback_socket(), at, other);
  accepting.join();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(core_error_of(client.error()).code, CoreErrorCode::kTransport);
  // The time-out text "quic connect timed out" does not contain "quic: ", so a match points to the
  // refusal and not to a client that merely waited.
  EXPECT_NE(client.error().message().find("quic: "), std::string::npos) << client.error().message();
  EXPECT_FALSE(server.ok());
}

}  // namespace
}  // namespace kst::quic
