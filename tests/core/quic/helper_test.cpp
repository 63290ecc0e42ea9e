#include "core/quic/helper.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/quic/receive_rungs.hpp"
#include "platform/udp.hpp"
#include "tests/support/quic_route_doubles.hpp"
#include "tests/support/udp_helper.hpp"

namespace kst::quic {
namespace {

struct HelperDevice {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
};

HelperConnector helper_connector(const HelperDevice& own, const crypto::Bytes32& peer) {
  HelperConnector c;
  c.transfer_id = test::kTestTransferId;
  c.reflection_wait = std::chrono::milliseconds(3000);
  c.registration_interval = std::chrono::milliseconds(100);
  std::memcpy(c.own_secret.bytes, own.keys.secret.bytes, sizeof c.own_secret.bytes);
  c.peer_public = peer;
  c.quic.open_limit = std::chrono::milliseconds(4000);
  return c;
}

HelperTicket ticket_for(const UdpAddress& helper, HelperRole role) {
  return {helper.ip, helper.port, role, test::test_helper_ticket()};
}

// Either role on either side: here the sending device is the responder and accepts.
TEST(HelperRung, BothDevicesRegisterLearnEachOthersAddressAndMeetOverQuic) {
  const HelperDevice s, r;
  test::UdpHelper helper(*platform::linux_udp_bind({"127.0.0.1", 0}));
  test::LoopbackRouteNetwork net;
  test::FixedHelperTicket send_ticket(ticket_for(helper.address(), HelperRole::kResponder));
  test::FixedHelperTicket receive_ticket(ticket_for(helper.address(), HelperRole::kInitiator));
  Result<std::unique_ptr<ChunkTransport>> at_r = Error("not run");
  std::thread receiver([&] { at_r = filesend_helper(helper_connector(r, s.keys.public_key), receive_ticket, net); });
  auto at_s = filesend_helper(helper_connector(s, r.keys.public_key), send_ticket, net);
  receiver.join();
  ASSERT_TRUE(at_s.ok()) << at_s.error().message();
  ASSERT_TRUE(at_r.ok()) << at_r.error().message();
  ASSERT_TRUE((*at_s)->send_chunk(0, true, Bytes(32, 1)).ok());
  auto got = (*at_r)->recv_chunk(0);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_GE(helper.registrations(), 2);
}

TEST(HelperRung, EndsWithoutAHelperABadTicketOrAReflection) {
  const HelperDevice s, r;
  test::LoopbackRouteNetwork net;
  {
    test::FixedHelperTicket none(std::nullopt);
    auto got = filesend_helper(helper_connector(s, r.keys.public_key), none, net);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("helper: not available"), std::string::npos);
  }
  {
    test::FixedHelperTicket bad(
        HelperTicket{"127.0.0.1", 9, HelperRole::kInitiator, test::test_helper_ticket().substr(0, 55)});
    auto got = filesend_helper(helper_connector(s, r.keys.public_key), bad, net);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("helper: bad ticket base64"), std::string::npos);
  }
  {
    test::FixedHelperTicket unresolved(
        HelperTicket{"helper.invalid", 9, HelperRole::kInitiator, test::test_helper_ticket()});
    auto got = filesend_helper(helper_connector(s, r.keys.public_key), unresolved, net);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("helper: host did not resolve"), std::string::npos);
  }
}

// A reflection from anywhere but the helper's own address and port is not believed.
TEST(HelperRung, OnlyTheHelpersOwnReflectionIsTaken) {
  const HelperDevice s, r;
  auto helper_socket = *platform::linux_udp_bind({"127.0.0.1", 0});
  auto impostor = *platform::linux_udp_bind({"127.0.0.1", 0});
  const UdpAddress helper_at = *helper_socket->local_address();
  auto device = *platform::linux_udp_bind({"127.0.0.1", 0});
  const UdpAddress device_at = *device->local_address();
  HelperConnector c = helper_connector(s, r.keys.public_key);
  c.reflection_wait = std::chrono::milliseconds(1500);
  std::thread answers([&] {
    std::array<std::uint8_t, 128> buf{};
    auto first = helper_socket->receive(buf, std::chrono::milliseconds(2000));
    (void)impostor->send_to(device_at, helper_reflection_build({"127.0.0.1", 1111}));
    (void)helper_socket->send_to(device_at, Bytes{'K', 'S', 'T', 'H', 1, 2, 0, 127, 0, 0, 1, 0});  // cut short
    (void)helper_socket->send_to(device_at, helper_reflection_build({"127.0.0.1", 2222}));
    (void)first;
  });
  auto reg = helper_datagram_build(HelperRole::kInitiator, test::test_helper_ticket(), c.transfer_id);
  ASSERT_TRUE(reg.ok());
  auto peer = helper_await_reflection(c, *device, helper_at, *reg);
  answers.join();
  ASSERT_TRUE(peer.ok()) << peer.error().message();
  EXPECT_EQ(*peer, (UdpAddress{"127.0.0.1", 2222}));

  // Nobody answers: the wait ends at its deadline.
  c.reflection_wait = std::chrono::milliseconds(400);
  auto none = helper_await_reflection(c, *device, helper_at, *reg);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("helper: no peer reflection before timeout"), std::string::npos);
}

// A relay rung that only counts its tries.
struct CountedRelay final : RungConnector {
  std::atomic<int>& tried;
  explicit CountedRelay(std::atomic<int>& t) : tried(t) {}
  TransportRung rung() const override { return TransportRung::kRelay; }
  Result<std::unique_ptr<ChunkTransport>> connect() override {
    ++tried;
    return Error("not reached");
  }
};

// The transfer's stop (here through the program's quit above it) ends the wait for a reflection
// that never comes (an hour here) as Cancelled, and either ladder ends with it instead of falling
// to the relay.
TEST(HelperRung, TheTransfersStopEndsTheReflectionWaitAndTheLadder) {
  const HelperDevice s, r;
  test::LoopbackRouteNetwork net;
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send ladder" : "receive ladder");
    auto silent = *platform::linux_udp_bind({"127.0.0.1", 0});
    test::FixedHelperTicket ticket(ticket_for(*silent->local_address(), HelperRole::kInitiator));
    StopToken quit;
    StopToken transfer({&quit});
    HelperConnector c = helper_connector(s, r.keys.public_key);
    c.reflection_wait = std::chrono::hours(1);
    c.registration_sends = 1;
    c.stop = &transfer;
    std::atomic<int> relay_tried{0};
    const auto began = std::chrono::steady_clock::now();
    Status got;
    std::thread device([&] {
      if (sending) {
        std::vector<std::unique_ptr<RungConnector>> ladder;
        ladder.push_back(helper_rung_connector(c, ticket, net));
        ladder.push_back(std::make_unique<CountedRelay>(relay_tried));
        auto won = rung_connectors_try(std::move(ladder));
        if (!won.ok()) got = std::move(won).error();
      } else {
        ReceiveRungs rungs;
        rungs.allow_direct = true;
        rungs.helper = c;
        rungs.helper_signals = &ticket;
        rungs.net = &net;
        rungs.relay = std::make_unique<CountedRelay>(relay_tried);
        auto won = connect_receive_rungs(std::move(rungs));
        if (!won.ok()) got = std::move(won).error();
      }
    });
    std::array<std::uint8_t, 128> buf{};
    auto registration = silent->receive(buf, std::chrono::seconds(30));
    const bool registered = registration.ok() && registration->has_value();
    quit.request_stop();
    device.join();
    ASSERT_TRUE(registered);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(core_error_of(got.error()).code, CoreErrorCode::kCancelled);
    EXPECT_EQ(relay_tried.load(), 0);
  }
}

}  // namespace
}  // namespace kst::quic
