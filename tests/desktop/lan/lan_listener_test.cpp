#include "desktop/lan/lan_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/sourced_connection.hpp"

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
  void start(std::uint16_t port = 0, std::chrono::milliseconds deadline = kPreAuthDeadline) {
    LanListenerConfig c;
    c.port = port;
    c.pre_auth_deadline = deadline;
    c.own_id = "srv-2";
    c.own_name = "Server";
    c.credentials = creds;
    c.handlers = handlers;
    ASSERT_TRUE(listener.start(std::move(c)).ok());
  }
  // A member's whole request: the hello, "sync" and its answer.
  bool member_served() {
    const auto client_creds = test::test_credentials(1);
    const kst::lan::HandshakeContext ctx{*client_creds, "cli-1", "Client"};
    const platform::TcpAddress to{"127.0.0.1", listener.port()};
    auto dialed = lan_dial_session(platform::linux_tcp_network(), {&to, 1}, ctx, "srv-2");
    return dialed.ok() && write_op_frame((*dialed)->session, "sync").ok() && (*dialed)->session.receive(16).ok();
  }
  void answer_sync() {
    ASSERT_TRUE(handlers->add("sync", [](kst::lan::Session& s) { return s.send(as_bytes("ok")); }).ok());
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
  ASSERT_TRUE(write_op_frame((*dialed)->session, "sync").ok());
  auto answer = (*dialed)->session.receive(16);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(served.load());
  auto nowhere = lan_dial_session(platform::linux_tcp_network(), {}, ctx, std::nullopt);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(as_core_error(nowhere.error())->code, CoreErrorCode::kPeerNotAvailable);
}

TEST_F(ListenerFixture, LargeAnnouncementsCostNoMemoryAndOneAddressHoldsOnlyItsShare) {
  start();
  largest_seen = 0;
  largest_armed = true;
  std::vector<std::unique_ptr<platform::TcpStream>> announcing;
  for (int i = 0; i < 64; ++i) {
    announcing.push_back(connect());
    (void)announcing.back()->write_all(test::length_bytes(64 << 20));
  }
  // Each is closed by the listener (at once, or once its frame is refused), none is still waiting.
  for (auto& a : announcing) {
    ASSERT_TRUE(a->set_timeouts(10s, 10s).ok());
    std::array<std::uint8_t, 16> drain{};
    for (auto r = a->read_some(drain); r.ok() && *r > 0; r = a->read_some(drain)) {
    }
  }
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 0; }, 10s));
  largest_armed = false;
  if (largest_hooked) {
    EXPECT_LT(largest_seen.load(), std::size_t{1} << 20) << "a buffer for the announced length";
  }
  announcing.clear();

  // One address holds only a few connections before their hello; the next is closed at once.
  std::vector<std::unique_ptr<platform::TcpStream>> idle;
  for (std::size_t i = 0; i < kPreAuthPerSourceMax; ++i) idle.push_back(connect());
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == kPreAuthPerSourceMax; }, 10s));
  auto extra = connect();
  ASSERT_TRUE(extra->set_timeouts(5s, 5s).ok());
  std::array<std::uint8_t, 1> one{};
  auto closed = extra->read_some(one);
  ASSERT_TRUE(closed.ok() && *closed == 0) << "a connection beyond the address's share stays open";
  // stop() ends the sessions blocked in their first read and joins them.
  const auto t0 = std::chrono::steady_clock::now();
  listener.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(listener.live_connections(), 0u);
}

// The accept loop sleeps without a time limit between connections: a session that ends wakes it,
// so the session's thread is joined then, not when the next connection comes.
TEST_F(ListenerFixture, AnEndedSessionIsJoinedWithoutWaitingForTheNextConnection) {
  answer_sync();
  start();
  const auto session_threads = [] {
    std::size_t n = 0;
    for (const auto& [tid, t] : test::thread_switches(::getpid())) n += t.name == "lan-session";
    return n;
  };
  ASSERT_TRUE(member_served());
  EXPECT_TRUE(test::wait_until([&] { return session_threads() == 0; }, 10s)) << session_threads() << " left";
  EXPECT_TRUE(member_served()) << "the listener still accepts";
}

// What a stranger can open before any hello never keeps a member out: slow connections from one
// host, idle ones from many, and one that trickles a byte at a time past its deadline.
TEST_F(ListenerFixture, ConnectionsBeforeTheirHelloNeverHoldTheDoor) {
  answer_sync();
  start(0, 1s);
  const std::uint8_t one_byte[] = {0};
  std::vector<test::SourcedConnection> slow;
  for (int i = 0; i < 64; ++i) {
    auto c = test::SourcedConnection::open("127.0.0.2", listener.port());
    ASSERT_TRUE(c);
    (void)c->send(ByteView(one_byte, 1));
    slow.push_back(std::move(*c));
  }
  EXPECT_TRUE(member_served()) << "64 slow connections from one host";
  std::vector<test::SourcedConnection> idle;
  for (int i = 0; i < 40; ++i) {
    auto c = test::SourcedConnection::open("127.0.1." + std::to_string(i + 1), listener.port());
    ASSERT_TRUE(c);
    idle.push_back(std::move(*c));
  }
  EXPECT_TRUE(member_served()) << "idle connections from 40 hosts";
  EXPECT_TRUE(test::wait_until([&] { return listener.live_connections() <= kPreAuthConnectionsMax; }, 10s));

  // A byte every 100 ms would keep a time-out per read off for ever; the deadline is the hello's.
  auto trickle = test::SourcedConnection::open("127.0.0.3", listener.port());
  ASSERT_TRUE(trickle);
  const std::uint8_t hello_start[] = {0, 0, 1, 0, '{'};
  bool closed = false;
  for (std::size_t i = 0; i < sizeof hello_start && !closed; ++i) {
    (void)trickle->send(ByteView(&hello_start[i], 1));
    closed = trickle->closed_within(100ms);
  }
  for (int i = 0; i < 100 && !closed; ++i) {
    (void)trickle->send(ByteView(reinterpret_cast<const std::uint8_t*>(" "), 1));
    closed = trickle->closed_within(100ms);
  }
  EXPECT_TRUE(closed) << "a trickling connection outlived its deadline";
  EXPECT_TRUE(member_served());
}

// After the hello too, a frame's announced length is only a claim: the readers that fill kept
// buffers grow them as the bytes come, so 60 MiB announced and never sent cost no 60 MiB block.
TEST(SessionFrameMemory, AnnouncedLengthsCostMemoryOnlyAsTheirBytesArrive) {
  if (!largest_hooked) GTEST_SKIP() << "no allocation hook in this build";
  constexpr std::uint32_t kAnnounced = 60u << 20;
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    auto pair = test::stream_pair();
    std::optional<kst::lan::SessionKeys> keys;
    if (sealed) keys = kst::lan::SessionKeys{crypto::Key32{}, crypto::Key32{}};
    kst::lan::Session reader(*pair.a, kst::lan::PeerHello{"0a000001", "peer", 21, std::nullopt}, keys);
    ASSERT_TRUE(pair.b->write_all(test::length_bytes(kAnnounced + (sealed ? 16 : 0))).ok());
    pair.b->shutdown();
    Bytes buffer;
    largest_seen = 0;
    largest_armed = true;
    const Status st = reader.receive_wire(buffer, kst::lan::kFrameMax);
    largest_armed = false;
    EXPECT_FALSE(st.ok());
    EXPECT_LT(largest_seen.load(), std::size_t{1} << 20) << "a buffer for the announced length";
  }
}

// The stop shuts the listening socket down under a waiting accept: that accept's failure is the
// stop, not a fault to retry after a pause.
TEST_F(ListenerFixture, AStopIsNoAcceptFailure) {
  answer_sync();
  start();
  ASSERT_TRUE(member_served());
  ASSERT_TRUE(test::wait_until([&] { return listener.live_connections() == 0u; }, 5s));
  listener.stop();
  EXPECT_FALSE(log->contains("lan: cannot accept connections"));
}

TEST_F(ListenerFixture, WrongVaultKeyIsLogged) {
  start();
  const auto stranger = test::test_credentials(1, 9);
  const kst::lan::HandshakeContext ctx{*stranger, "cli-1", "Client"};
  const platform::TcpAddress addr[] = {{"127.0.0.1", listener.port()}};
  EXPECT_FALSE(lan_dial_session(platform::linux_tcp_network(), addr, ctx, std::nullopt).ok());
  EXPECT_TRUE(test::wait_until([&] { return log->contains("lan: incoming handshake failed: "); }, 5s));
}

// Out of descriptors, a waiting connection keeps the listening socket readable and every accept
// fails. The listener pauses instead of spinning, says so once, and takes the connection as soon as
// a descriptor frees. The limit is lowered in a child run of this test binary, so the rest of the
// suite keeps its descriptors.
constexpr const char* kOutOfDescriptorsChild = "KST_TEST_LAN_OUT_OF_DESCRIPTORS";

TEST_F(ListenerFixture, OutOfDescriptorsTheListenerPausesSaysSoOnceAndRecovers) {
  if (std::getenv(kOutOfDescriptorsChild) == nullptr) {
    const auto child = test::run_program(
        {"/proc/self/exe", "--gtest_filter=ListenerFixture.OutOfDescriptorsTheListenerPausesSaysSoOnceAndRecovers"},
        test::environment_with({{kOutOfDescriptorsChild, "1"}}), 60s);
    ASSERT_EQ(child.exit_code, std::optional<int>(0)) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  start();
  // The client's socket first, then every descriptor left taken, then the connection.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit low{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &low), 0);
  low.rlim_cur = static_cast<rlim_t>(client) + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::dup(client)) >= 0;) held.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ASSERT_FALSE(held.empty());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);

  const auto failed_lines = [&] {
    std::size_t n = 0;
    for (const auto& l : log->lines()) n += l.find("lan: cannot accept connections") != std::string::npos;
    return n;
  };
  // The window over which a spinning accept would burn its core (read without a descriptor).
  const auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto cpu_before = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const auto wall = std::chrono::steady_clock::now() - t0;
  const auto spent = cpu() - cpu_before;
  EXPECT_LT(spent * 4, wall) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
  EXPECT_TRUE(test::wait_until([&] { return failed_lines() > 0; }, 10s));
  EXPECT_EQ(failed_lines(), 1u);
  EXPECT_EQ(listener.live_connections(), 0u);

  ::close(held.back());
  held.pop_back();
  EXPECT_TRUE(test::wait_until([&] { return listener.live_connections() == 1u; }, 10s));
  EXPECT_TRUE(log->contains("lan: accepting connections again"));
  for (int fd : held) ::close(fd);
  ::close(client);
}

}  // namespace
}  // namespace kst::desktop::lan
