#include "desktop/lan/lan_dial.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/lan/lan_listener.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

// Dials of several addresses at once, on loopback: real listeners of one device, and a silent one
// that accepts and never answers (the hello would wait there for its 30 s read time-out).
struct DialFirstFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  std::shared_ptr<kst::lan::HandshakeCredentials> server = test::test_credentials(2);
  std::shared_ptr<kst::lan::HandshakeCredentials> client = test::test_credentials(1);
  const kst::lan::HandshakeContext ctx{*client, "cli-1", "Client"};
  LanListener a{platform::linux_tcp_network(), platform::linux_thread_launcher()};
  LanListener b{platform::linux_tcp_network(), platform::linux_thread_launcher()};
  std::mutex m;
  std::vector<std::thread> attempts;
  DialSpawn spawn = [this](std::function<void()> attempt) {
    std::lock_guard l(m);
    attempts.emplace_back(std::move(attempt));
    return true;
  };

  ~DialFirstFixture() override {
    for (auto& t : attempts) t.join();
    a.stop();
    b.stop();
    set_log_sink(previous);
  }
  void start(LanListener& l) {
    LanListenerConfig c;
    c.port = 0;
    c.own_id = "srv-2";
    c.own_name = "Server";
    c.credentials = server;
    c.handlers = std::make_shared<kst::lan::RequestHandlers>();
    ASSERT_TRUE(l.start(std::move(c)).ok());
  }
};

TEST_F(DialFirstFixture, TheAnsweringAddressWinsWhileASilentOneIsClosed) {
  start(a);
  auto silent = platform::linux_tcp_network().listen_dual_stack(0);
  ASSERT_TRUE(silent.ok());
  std::atomic<bool> silent_closed{false};
  std::thread holder([&] {
    auto s = (*silent)->accept(10s);
    if (!s.ok() || !*s) return;
    std::uint8_t byte = 0;
    auto got = (*s)->read_some({&byte, 1});  // the hello, then the end of the connection
    while (got.ok() && *got > 0) got = (*s)->read_some({&byte, 1});
    silent_closed = true;
  });
  const platform::TcpAddress to[] = {{"127.0.0.1", (*silent)->port()}, {"127.0.0.1", a.port()}};
  auto dialed = lan_dial_first(platform::linux_tcp_network(), to, ctx, "srv-2", nullptr, spawn);
  ASSERT_TRUE(dialed.ok()) << dialed.error().to_string();
  EXPECT_EQ((*dialed)->address.port, a.port());
  EXPECT_TRUE(test::wait_until([&] { return silent_closed.load(); }, 10s));
  ASSERT_TRUE(write_op_frame((*dialed)->session, "sync").ok());  // the winner is a working session
  holder.join();
}

TEST_F(DialFirstFixture, OneOfTwoAnsweringAddressesWinsAndTheOtherIsClosed) {
  start(a);
  start(b);
  const platform::TcpAddress to[] = {{"127.0.0.1", a.port()}, {"127.0.0.1", b.port()}};
  auto dialed = lan_dial_first(platform::linux_tcp_network(), to, ctx, "srv-2", nullptr, spawn);
  ASSERT_TRUE(dialed.ok()) << dialed.error().to_string();
  // While the winner is held, only its listener still serves a connection.
  EXPECT_TRUE(test::wait_until([&] { return a.live_connections() + b.live_connections() == 1; }, 10s));
  LanListener& won = (*dialed)->address.port == a.port() ? a : b;
  EXPECT_EQ(won.live_connections(), 1u);

  // Every address failing: the last failure; a wrong device everywhere is refused.
  const platform::TcpAddress nowhere[] = {{"127.0.0.1", 1}, {"127.0.0.1", 2}};
  EXPECT_FALSE(lan_dial_first(platform::linux_tcp_network(), nowhere, ctx, "srv-2", nullptr, spawn).ok());
  auto stranger = lan_dial_first(platform::linux_tcp_network(), to, ctx, "srv-9", nullptr, spawn);
  ASSERT_FALSE(stranger.ok());
  EXPECT_NE(stranger.error().to_string().find("srv-9"), std::string::npos) << stranger.error().to_string();
}

}  // namespace
}  // namespace kst::desktop::lan
