#include "platform/tcp.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error/core_error.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, TimeoutsNeverReachZero) {
  EXPECT_EQ(stream_timeout_clamp(0ns), 1ms);
  EXPECT_EQ(stream_timeout_clamp(-5s), 1ms);
  EXPECT_EQ(stream_timeout_clamp(1500us), 2ms);
  EXPECT_EQ(stream_timeout_clamp(30s), 30000ms);
  EXPECT_EQ(tcp_address_text({"10.0.0.2", 41952}), "10.0.0.2:41952");
  EXPECT_EQ(tcp_address_text({"fd00::1", 5}), "[fd00::1]:5");
}

TEST(Tcp, DualStackListenerTakesBothFamilies) {
  auto& net = linux_tcp_network();
  auto listener = net.listen_dual_stack(0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  const std::uint16_t port = (*listener)->port();
  ASSERT_NE(port, 0);
  for (const char* ip : {"127.0.0.1", "::1"}) {
    auto client = net.connect({ip, port}, 1s);
    ASSERT_TRUE(client.ok()) << ip << ": " << client.error().message();
    auto accepted = (*listener)->accept(2s);
    ASSERT_TRUE(accepted.ok() && *accepted != nullptr) << ip;
    ASSERT_TRUE((*client)->write_all(as_bytes("ping")).ok());
    std::array<std::uint8_t, 4> got{};
    auto n = (*accepted)->read_some(got);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 4u);
    EXPECT_TRUE((*accepted)->peer_address().ok());
  }
  // The same port is taken now.
  EXPECT_FALSE(net.listen_dual_stack(port).ok());
  // Nobody waiting: accept returns empty after its wait.
  auto none = (*listener)->accept(1ms);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
}

// An accept without a time limit sleeps until a connection comes, wake() cuts it short (and the
// listener accepts as before afterwards), and shutdown() ends it for good.
TEST(Tcp, AnUnlimitedAcceptEndsOnAConnectionAWakeOrTheShutdown) {
  auto& net = linux_tcp_network();
  auto listener = net.listen_dual_stack(0);
  ASSERT_TRUE(listener.ok());
  auto& l = **listener;
  Result<std::unique_ptr<TcpStream>> woken = Error("not returned");
  std::thread waiting([&] { woken = l.accept(-1ms); });
  l.wake();
  waiting.join();
  ASSERT_TRUE(woken.ok());
  EXPECT_EQ(*woken, nullptr);

  auto client = net.connect({"127.0.0.1", l.port()}, 1s);
  ASSERT_TRUE(client.ok());
  auto accepted = l.accept(-1ms);
  ASSERT_TRUE(accepted.ok() && *accepted != nullptr) << "a wake spoils no later accept";

  Result<std::unique_ptr<TcpStream>> after_shutdown = Error("not returned");
  std::thread ending([&] {
    after_shutdown = l.accept(-1ms);
    while (after_shutdown.ok() && *after_shutdown == nullptr) after_shutdown = l.accept(-1ms);
  });
  l.shutdown();
  ending.join();
  EXPECT_FALSE(after_shutdown.ok()) << "accepts after the shutdown fail";
}

TEST(Tcp, ReadTimeoutShutdownAndClosedPeer) {
  auto pair = linux_stream_pair();
  ASSERT_TRUE(pair.ok());
  auto& a = pair->first;
  auto& b = pair->second;                       // a plain reference: clang 14 cannot capture a structured binding
  ASSERT_TRUE(a->set_timeouts(0ms, 0ms).ok());  // 1 ms, not "for ever"
  std::array<std::uint8_t, 1> one{};
  auto timed_out = a->read_some(one);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(as_core_error(timed_out.error())->io.kind, IoKind::kWouldBlock);

  // A read blocked without a time-out returns once another thread shuts the socket down.
  ASSERT_TRUE(b->set_timeouts(60s, 60s).ok());
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    b->shutdown();
  });
  auto ended = b->read_some(one);
  stopper.join();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 0u);

  // Writing to a peer that has gone is an error, not SIGPIPE.
  auto other = linux_stream_pair();
  ASSERT_TRUE(other.ok());
  other->first.reset();
  Status st;
  for (int i = 0; i < 8 && st.ok(); ++i) st = other->second->write_all(Bytes(65536, 1));
  EXPECT_FALSE(st.ok());
}

}  // namespace
}  // namespace kst::platform
