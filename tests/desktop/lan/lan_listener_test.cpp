#include "desktop/lan/lan_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KST_LISTENER_TEST_ALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KST_LISTENER_TEST_ALLOC_HOOK 1
#endif
#endif

#ifdef KST_LISTENER_TEST_ALLOC_HOOK
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

// The largest single heap block the process asks for while armed: a listener that trusted an
// announced length would ask for one that size. The sanitizer runtime reports each allocation to a
// hook; other builds have none to ask, and check only that the announcements are closed.

// Constant-initialised, so the hook may run before any constructor of this file has.
std::atomic<bool> largest_armed{false};
std::atomic<std::size_t> largest_seen{0};

#ifdef KST_LISTENER_TEST_ALLOC_HOOK
void note_allocation(const volatile void*, std::size_t size) {
  if (!largest_armed.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest_seen.load(std::memory_order_relaxed);
  while (size > seen && !largest_seen.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void note_free(const volatile void*) {}
// Installed while the program starts, before any thread, as the runtime asks.
const bool largest_hooked = __sanitizer_install_malloc_and_free_hooks(&note_allocation, &note_free) != 0;
#else
const bool largest_hooked = false;
#endif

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
  EXPECT_EQ((*dialed)->session.peer().version, kst::lan::kLanTopVersion);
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
  largest_seen = 0;
  largest_armed = true;
  std::vector<std::unique_ptr<platform::TcpStream>> announcing;
  for (int i = 0; i < 64; ++i) {
    announcing.push_back(connect());
    (void)announcing.back()->write_all(test::length_bytes(64 << 20));
  }
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 0; }, 10s));
  largest_armed = false;
  if (largest_hooked) EXPECT_LT(largest_seen.load(), std::size_t{1} << 20) << "a buffer for the announced length";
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
