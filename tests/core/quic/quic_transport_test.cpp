/*
 * Runs two devices over loopback UDP and checks that a connection is handed out after both have
 * proved their keys, and that the proof is tied to the connection it ran on. The accepting side
 * runs on its own thread, because two blocking calls must meet for either to finish, and its
 * result is read after that thread is joined. Two tests put a relay on the path: the bound proof
 * must fail through it, and the bare Noise exchange must succeed, which shows the first failure is
 * not just a broken relay.
 */
#include "core/quic/quic_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/handshake.hpp"
#include "core/filesend/transfer_frames.hpp"
#include "platform/udp.hpp"

namespace kst::quic {
namespace {

struct QuicDevice {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
  crypto::KeyView secret() const { return crypto::key_view(keys.secret); }
};

std::unique_ptr<DatagramSocket> udp_loopback() {
  // Port 0 lets the system pick a free port; callers read the real one back with local_address().
  auto s = platform::linux_udp_bind({"127.0.0.1", 0});
  EXPECT_TRUE(s.ok()) << s.error().message();
  return std::move(*s);
}

QuicSettings transport_settings() {
  QuicSettings s;
  s.open_limit = std::chrono::milliseconds(5000);
  return s;
}

// Both results start as errors, so a side that never ran counts as failed instead of reading as a
// connection.
struct ProvedPair {
  Result<QuicTransport> opened = Error("not run");
  Result<AcceptedQuic> accepted = Error("not run");
};

ProvedPair prove(const QuicDevice& opener, const QuicDevice& acceptor, const crypto::Bytes32& expected) {
  auto socket = udp_loopback();
  // Copied out now, because the socket is moved into the accepting call and can no longer be asked
  // afterwards.
  const UdpAddress at = *socket->local_address();
  ProvedPair out;
  // The lambda captures socket and out by reference, so the join has to come before the return.
  // The two threads write different members of out.
  std::thread accepting(
      [&] { out.accepted = quic_accept_blocking(std::move(socket), acceptor.secret(), transport_settings()); });
  out.opened = quic_connect_blocking(udp_loopback(), at, opener.secret(), expected, transport_settings());
  accepting.join();
  return out;
}

TEST(QuicTransport, ProvesBothDevicesAndCarriesChunkFramesAndTheAcknowledgement) {
  const QuicDevice a, b;
  ProvedPair p = prove(a, b, b.keys.public_key);
  ASSERT_TRUE(p.opened.ok()) << p.opened.error().message();
  ASSERT_TRUE(p.accepted.ok()) << p.accepted.error().message();
  EXPECT_FALSE(p.opened->accepted);
  EXPECT_TRUE(p.accepted->transport.accepted);
  // The acceptor was given no key to expect; it learns the opener's from the handshake.
  EXPECT_EQ(p.accepted->initiator_public, a.keys.public_key);

  const Bytes sealed(1000, 0x5a);
  ASSERT_TRUE(filesend::quic_chunk_send(p.opened->stream(), 0, true, sealed).ok());
  auto got = filesend::quic_chunk_recv(p.accepted->transport.stream(), 0);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, sealed);
  const std::uint8_t ack = filesend::kAckBodyType;
  // The acknowledgement is a frame whose body is the one type byte, sent back on the same stream.
  ASSERT_TRUE(filesend::quic_frame_write(p.accepted->transport.stream(), ByteView(&ack, 1)).ok());
  auto body = filesend::quic_frame_read(p.opened->stream());
  ASSERT_TRUE(body.ok());
  EXPECT_TRUE(filesend::quic_body_is_ack(*body));
  p.opened->connection->close("complete");
}

TEST(QuicTransport, AnOpenerExpectingAnotherKeyIsRefusedByTheAcceptorWhichClosesTheConnection) {
  const QuicDevice a, b, c;
  // b accepts while a expects c's key. b finds the mismatch and reports kAuthFailed; a sees the
  // connection go away during its handshake, hence kIo on that side.
  ProvedPair p = prove(a, b, c.keys.public_key);
  ASSERT_FALSE(p.accepted.ok());
  EXPECT_EQ(core_error_of(p.accepted.error()).code, CoreErrorCode::kAuthFailed);
  ASSERT_FALSE(p.opened.ok());
  EXPECT_EQ(core_error_of(p.opened.error()).code, CoreErrorCode::kIo);
  EXPECT_NE(p.opened.error().message().find("handshake failed"), std::string::npos) << p.opened.error().message();
}

// Pumps bytes one way between two streams until the source ends or fails.
void pump(ByteStream& from, ByteStream& to) {
  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    // A read of 0 bytes is the end of the stream. A read may fill part of the buffer, so just *n
    // bytes are passed on.
    auto n = from.read_some(buf);
    if (!n.ok() || *n == 0) return;
    if (!to.write_all(ByteView(buf.data(), *n)).ok()) return;
  }
}

// A relay that ends one QUIC connection with each device and passes the stream's bytes between
// them: every certificate is accepted, so it can sit on the path. When one side hangs up, so does
// the relay towards the other.
class MiddleRelay {
 public:
  // The address is read in the initializer list, so at() works before the thread has done
  // anything. b_at is captured by value, so the thread does not depend on the caller's variable.
  explicit MiddleRelay(const UdpAddress& b_at) : socket_(udp_loopback()), at_(*socket_->local_address()) {
    thread_ = std::thread([this, b_at] { run(b_at); });
  }
  // Waits for run() to return, so the connections through the relay must have ended or failed by
  // then, or this blocks.
  ~MiddleRelay() { thread_.join(); }
  const UdpAddress& at() const { return at_; }
  bool was_up() const { return up_; }

 private:
  void run(const UdpAddress& b_at) {
    auto from_a = QuicConnection::accept(std::move(socket_), transport_settings());
    if (!from_a.ok()) return;
    auto to_b = QuicConnection::connect(udp_loopback(), b_at, transport_settings());
    if (!to_b.ok()) return;
    // Set once both connections stand; atomic because the test reads it while run() may still be
    // going.
    up_ = true;
    // Both directions block on their reads, so they need a thread apiece. When one pump ends, it
    // closes the connection the other pump reads from, which lets that one end too.
    std::thread back([&] {
      pump((*to_b)->stream(), (*from_a)->stream());
      (*from_a)->close("relay done");
    });
    pump((*from_a)->stream(), (*to_b)->stream());
    (*to_b)->close("relay done");
    back.join();
  }

  // Declared before at_, whose initializer asks this socket for its address. run() moves it away.
  std::unique_ptr<DatagramSocket> socket_;
  UdpAddress at_;
  std::atomic<bool> up_{false};
  std::thread thread_;
};

// Without the session binding the two devices' proof would pass straight through the relay.
TEST(QuicTransport, ARelayInTheMiddleCannotPassTheProofOn) {
  const QuicDevice a, b;
  auto b_socket = udp_loopback();
  const UdpAddress b_at = *b_socket->local_address();
  Result<AcceptedQuic> at_b = Error("not run");
  std::thread b_side([&] { at_b = quic_accept_blocking(std::move(b_socket), b.secret(), transport_settings()); });
  MiddleRelay relay(b_at);
  // a dials the relay but still expects b's key, as a device would that had been given a wrong
  // address.
  auto at_a = quic_connect_blocking(udp_loopback(), relay.at(), a.secret(), b.keys.public_key, transport_settings());
  b_side.join();
  ASSERT_FALSE(at_b.ok());
  EXPECT_EQ(core_error_of(at_b.error()).code, CoreErrorCode::kAuthFailed);
  EXPECT_FALSE(at_a.ok());
}

// The same relay lets an unbound proof through: the binding is what stops it.
TEST(QuicTransport, AnUnboundProofPassesThroughTheSameRelay) {
  const QuicDevice a, b;
  auto b_socket = udp_loopback();
  const UdpAddress b_at = *b_socket->local_address();
  Result<crypto::Bytes32> at_b = Error("not run");
  // Kept outside the lambda so the connection outlives the thread and can be closed after the
  // checks.
  std::unique_ptr<QuicConnection> b_conn;
  std::thread b_side([&] {
    auto c = QuicConnection::accept(std::move(b_socket), transport_settings());
    if (!c.ok()) return;
    b_conn = std::move(*c);
    at_b = filesend::lan_noise_responder(b_conn->stream(), b.secret());
  });
  MiddleRelay relay(b_at);
  auto a_conn = QuicConnection::connect(udp_loopback(), relay.at(), transport_settings());
  ASSERT_TRUE(a_conn.ok()) << a_conn.error().message();
  const Status at_a = filesend::lan_noise_initiator((*a_conn)->stream(), a.secret(), b.keys.public_key);
  b_side.join();
  EXPECT_TRUE(at_a.ok());
  ASSERT_TRUE(at_b.ok());
  // b names a's key although its connection ends at the relay: nothing in the unbound proof gives
  // the relay away.
  EXPECT_EQ(*at_b, a.keys.public_key);
  EXPECT_TRUE(relay.was_up());
  (*a_conn)->close("done");
  // The relay's destructor waits for its pumps, and b_conn, declared before the relay, is
  // destroyed after it; closing here does not leave the pumps waiting for that.
  if (b_conn) b_conn->close("done");
}

}  // namespace
}  // namespace kst::quic
