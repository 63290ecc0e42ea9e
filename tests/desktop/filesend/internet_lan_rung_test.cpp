#include "desktop/filesend/internet_lan_rung.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/filesend/handshake.hpp"
#include "core/filesend/identity.hpp"
#include "core/quic/receive_rungs.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "tests/support/quic_route_doubles.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;
namespace kq = ::kst::quic;

struct LanLadderDevice {
  crypto::Key32 secret = *kf::x25519_secret_generate();
  crypto::Bytes32 public_key = kf::x25519_public_from_secret(crypto::key_view(secret));
  std::string fingerprint = kf::device_fingerprint(public_key);
};

// Both ladders on one network: the local rung wins on both sides and carries the chunks in order.
TEST(InternetLanRung, BothLaddersMeetOnTheLocalNetwork) {
  auto net = platform::memory_mdns_network();
  auto receiver_mdns = net->responder("recv", {"127.0.0.1"});
  auto sender_mdns = net->responder("send", {"127.0.0.2"});
  const LanLadderDevice receiver, sender;
  test::MemoryRelay relay;
  auto log = std::make_shared<MemoryLogSink>();
  const auto before = set_log_sink(log);

  Result<kq::ReceivedRoute> got = Error("not run");
  std::thread listen([&] {
    kq::ReceiveRungs r;
    r.lan = lan_receive_rung_connector(platform::linux_tcp_network(), *receiver_mdns, receiver.fingerprint,
                                       receiver.secret, {sender.public_key});
    r.relay = relay.rung();
    got = kq::connect_receive_rungs(std::move(r));
  });
  std::vector<std::unique_ptr<kq::RungConnector>> ladder;
  ladder.push_back(lan_send_rung_connector(platform::linux_tcp_network(), *sender_mdns,
                                           {{receiver.fingerprint, receiver.public_key}}, sender.secret));
  ladder.push_back(relay.rung());
  std::atomic<std::uint8_t> used{kq::kNoRung};
  auto sent = kq::try_send_rungs(std::move(ladder), used);
  listen.join();
  set_log_sink(before);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(used.load(), static_cast<std::uint8_t>(kq::TransportRung::kLan));
  EXPECT_EQ(got->label, "lan");
  EXPECT_TRUE(log->contains("filesend send rung: Lan"));
  EXPECT_TRUE(log->contains("filesend receive rung: lan"));

  std::thread writer([&] {
    for (std::uint64_t seq = 0; seq < 3; ++seq)
      EXPECT_TRUE((*sent)->send_chunk(seq, seq == 2, Bytes(1 << 20, static_cast<std::uint8_t>(seq))).ok());
    EXPECT_TRUE((*sent)->finish().ok());
  });
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    auto chunk = got->transport->recv_chunk(seq);
    ASSERT_TRUE(chunk.ok() && chunk->has_value()) << seq;
    EXPECT_EQ(**chunk, Bytes(1 << 20, static_cast<std::uint8_t>(seq)));
  }
  EXPECT_TRUE(got->transport->acknowledge().ok());
  writer.join();
  EXPECT_EQ(relay.uploaded(), 0u);
}

// The sender of a LAN rung that confirms learns how far the receiver got and succeeds only on its
// acknowledgement; with a receiver of the first version nothing comes back, as before.
TEST(InternetLanRung, TheSenderSucceedsOnlyOnceAReceiverThatConfirmsHasTheWholeFile) {
  struct Case {
    const char* name;
    std::uint8_t version;
    bool receiver_acknowledges;
    bool finished;
    std::uint64_t resume_from;
  };
  for (const Case& c : {Case{"confirming, whole", ::kst::filesend::kDirectRouteVersion, true, true, 2},
                        Case{"confirming, the receiver failed", ::kst::filesend::kDirectRouteVersion, false, false, 2},
                        Case{"first version", 1, false, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto pair = platform::linux_stream_pair();
    ASSERT_TRUE(pair.ok());
    for (auto* s : {pair->first.get(), pair->second.get()})
      (void)s->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    auto sender = lan_chunk_transport(std::move(pair->first), c.version);
    auto receiver = lan_chunk_transport(std::move(pair->second), c.version);
    std::thread reading([&] {
      for (std::uint64_t seq = 0; seq < 3; ++seq) {
        auto chunk = receiver->recv_chunk(seq);
        EXPECT_TRUE(chunk.ok() && chunk->has_value()) << seq;
      }
      if (c.receiver_acknowledges) {
        EXPECT_TRUE(receiver->acknowledge().ok());
      }
      receiver.reset();  // the connection closes either way
    });
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
      EXPECT_TRUE(sender->send_chunk(seq, seq == 2, Bytes(1000, static_cast<std::uint8_t>(seq))).ok());
    }
    const Status finished = sender->finish();
    reading.join();
    EXPECT_EQ(finished.ok(), c.finished);
    if (!finished.ok()) {
      EXPECT_NE(finished.error().message().find("lan completion not acknowledged"), std::string::npos);
    }
    EXPECT_EQ(sender->resume_from(3), c.resume_from);
  }
}

}  // namespace
}  // namespace kst::desktop::filesend
