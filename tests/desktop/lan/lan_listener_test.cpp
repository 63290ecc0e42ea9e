#include "desktop/lan/lan_listener.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

struct ListenerFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  LanListener listener{platform::linux_tcp_network(), platform::linux_thread_launcher()};
  std::shared_ptr<kst::lan::RequestHandlers> handlers = std::make_shared<kst::lan::RequestHandlers>();
  std::shared_ptr<kst::lan::HandshakeCredentials> creds = test::test_credentials(2);

  ~ListenerFixture() override {
    listener.stop();
    set_log_sink(previous);
  }
  void start(std::uint16_t port = 0) {
    LanListenerConfig c;
    c.port = port;
    c.own_id = "srv-2";
    c.own_name = "Server";
    c.credentials = creds;
    c.handlers = handlers;
    ASSERT_TRUE(listener.start(std::move(c)).ok());
  }
  std::unique_ptr<platform::TcpStream> connect() {
    auto s = platform::linux_tcp_network().connect({"127.0.0.1", listener.port()}, 1s);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : nullptr;
  }
};

TEST_F(ListenerFixture, ServesARequestAndFallsBackFromATakenPort) {
  auto taken = platform::linux_tcp_network().listen_dual_stack(0);
  ASSERT_TRUE(taken.ok());
  const std::uint16_t port = (*taken)->port();
  std::atomic<bool> served{false};
  ASSERT_TRUE(handlers
                  ->add("sync",
                        [&](kst::lan::Session& s) {
                          served = true;
                          return s.send(as_bytes("ok"));
                        })
                  .ok());
  start(port);
  EXPECT_NE(listener.port(), port);
  EXPECT_TRUE(log->contains("lan: port " + std::to_string(port) + " unavailable ("));
  EXPECT_TRUE(log->contains("); falling back to ephemeral"));
  EXPECT_TRUE(log->contains("lan: listening on port " + std::to_string(listener.port()) + " as srv-2"));

  const auto client_creds = test::test_credentials(1);
  const kst::lan::HandshakeContext ctx{*client_creds, "cli-1", "Client"};
  const platform::TcpAddress addrs[] = {{"127.0.0.1", 1}, {"127.0.0.1", listener.port()}};
  auto dialed = lan_dial_session(platform::linux_tcp_network(), addrs, ctx, "srv-2");
  ASSERT_TRUE(dialed.ok()) << dialed.error().message();
  EXPECT_EQ((*dialed)->address.port, listener.port());
  EXPECT_EQ((*dialed)->session.peer().version, 20u);
  ASSERT_TRUE((*dialed)->session.send_op("sync").ok());
  auto answer = (*dialed)->session.receive(16);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(served.load());
  auto nowhere = lan_dial_session(platform::linux_tcp_network(), {}, ctx, std::nullopt);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(as_core_error(nowhere.error())->code, CoreErrorCode::kPeerNotAvailable);
}

TEST_F(ListenerFixture, LargeAnnouncementsCostNoMemoryAndTheThirtyThirdIsClosed) {
  start();
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<platform::TcpStream>> announcing;
  for (int i = 0; i < 64; ++i) {
    announcing.push_back(connect());
    (void)announcing.back()->write_all(test::length_bytes(64 << 20));
  }
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 0; }, 10s));
  EXPECT_LT(resident_bytes() - std::min(resident_bytes(), before), std::size_t{16} << 20);
  announcing.clear();

  std::vector<std::unique_ptr<platform::TcpStream>> idle;
  for (int i = 0; i < 32; ++i) idle.push_back(connect());
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 32; }, 10s));
  auto extra = connect();
  ASSERT_TRUE(extra->set_timeouts(5s, 5s).ok());
  std::array<std::uint8_t, 1> one{};
  auto closed = extra->read_some(one);
  ASSERT_TRUE(closed.ok() && *closed == 0) << "the 33rd connection stays open";
  // Once one session ends, a new connection is served again.
  idle.pop_back();
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 31; }, 10s));
  auto again = connect();
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 32; }, 10s));
  // stop() ends the sessions blocked in their first read and joins them.
  const auto t0 = std::chrono::steady_clock::now();
  listener.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(listener.live_connections(), 0u);
}

TEST_F(ListenerFixture, WrongVaultKeyIsLogged) {
  start();
  const auto stranger = test::test_credentials(1, 9);
  const kst::lan::HandshakeContext ctx{*stranger, "cli-1", "Client"};
  const platform::TcpAddress addr[] = {{"127.0.0.1", listener.port()}};
  EXPECT_FALSE(lan_dial_session(platform::linux_tcp_network(), addr, ctx, std::nullopt).ok());
  EXPECT_TRUE(test::wait_until([&] { return log->contains("lan: incoming handshake failed: "); }, 5s));
}

}  // namespace
}  // namespace kst::desktop::lan
