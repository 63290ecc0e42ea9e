#include "desktop/pairing/joiner_listener.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/pairing/approver_attempt.hpp"
#include "platform/name_resolver.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/descriptor_shortage.hpp"
#include "tests/support/sourced_connection.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

CoreErrorCode core_code(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c ? c->code : CoreErrorCode::kApi;
}

struct DeliveryFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ManualClock clock;
  kst::pairing::PairingRegistry registry{clock};
  PairThreads race_threads{platform::linux_thread_launcher()};
  PairConnectEnv env{platform::linux_tcp_network(), platform::linux_name_resolver(), race_threads};
  JoinerListener listener{platform::linux_tcp_network(), platform::linux_thread_launcher(), clock};
  ApproverVault vault;
  kst::pairing::PairSelf joiner{{}, "Laptop", "9f8e7d6c"};
  std::uint16_t port = 0;

  DeliveryFixture() {
    vault.self = {{}, "Desk", "0a1b2c3d"};
    vault.self.device_key.fill(0xA1);
    vault.vault_id = "5b0c1c7e-0000-4000-8000-000000000001";
    vault.vault_key.bytes[3] = 3;
    joiner.device_key.fill(0xB2);
  }
  ~DeliveryFixture() override {
    listener.stop();
    race_threads.join_all();
    set_log_sink(previous);
  }
  void SetUp() override {
    auto l = listener.listen(joiner, 0);
    ASSERT_TRUE(l.ok()) << l.error().message();
    port = l->port;
    EXPECT_EQ(l->offered_version, kst::pairing::kPairVersionMax);
  }
  kst::pairing::PairCodeCreated new_code() { return *kst::pairing::lan_pair_code_create(registry); }
  static std::string text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

  // The approver delivers on a thread of its own; the joiner answers with `typed` once the
  // invite is parked.
  struct Round {
    Result<kst::pairing::ApproverResult> approver = Error("not run");
    Result<kst::pairing::JoinerResult> joiner = Error("not run");
  };
  Round deliver(const std::string& code_id, const std::string& typed) {
    Round r;
    auto approving = std::async(std::launch::async, [&] {
      return lan_pair_deliver(env, registry, {code_id, {"127.0.0.1"}, port, kst::pairing::kPairVersionMax}, vault);
    });
    EXPECT_TRUE(kst::test::wait_until([&] { return !listener.pending().empty(); }, 10s));
    const auto rows = listener.pending();
    if (!rows.empty()) {
      EXPECT_EQ(rows.front().approver_name, "Desk");
      r.joiner = listener.confirm(rows.front().id, typed);
    }
    r.approver = approving.get();
    return r;
  }
};

TEST_F(DeliveryFixture, RightCodeJoinsBothSidesAndStopsTheListener) {
  auto code = new_code();
  auto r = deliver(code.id, text(code.code));
  ASSERT_TRUE(r.joiner.ok()) << r.joiner.error().message();
  ASSERT_TRUE(r.approver.ok()) << r.approver.error().message();
  EXPECT_EQ(r.joiner->vault_id, vault.vault_id);
  EXPECT_TRUE(r.joiner->vault_key == vault.vault_key);
  EXPECT_EQ(r.joiner->mesh_a, std::optional<std::string>("0a1b2c3d"));
  EXPECT_EQ(r.approver->name_b, "Laptop");
  EXPECT_EQ(r.approver->mesh_b, std::optional<std::string>("9f8e7d6c"));
  EXPECT_FALSE(listener.listening());
  EXPECT_FALSE(platform::linux_tcp_network().connect({"127.0.0.1", port}, 2s).ok());
  // The code is spent.
  EXPECT_EQ(core_code(kst::pairing::pair_attempt_start(registry, code.id, "again1").error()), CoreErrorCode::kNotFound);
  EXPECT_TRUE(log->contains("joiner paired listener=stopped"));
  EXPECT_TRUE(log->contains("approver paired peer_mesh=9f8e7d6c"));
}

TEST_F(DeliveryFixture, WrongCodesCountDownAndTheFifthBurnsTheCode) {
  auto code = new_code();
  for (std::uint32_t left = 4; left >= 1; --left) {
    auto r = deliver(code.id, "0000-0000");
    ASSERT_FALSE(r.approver.ok());
    const CoreError* c = as_core_error(r.approver.error());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->code, CoreErrorCode::kPairingCodeMismatch);
    EXPECT_EQ(c->num, left);
    EXPECT_FALSE(r.joiner.ok());
    EXPECT_TRUE(listener.listening()) << "a failed confirm keeps the listener";
  }
  auto last = deliver(code.id, "0000-0000");
  EXPECT_EQ(core_code(last.approver.error()), CoreErrorCode::kPairingBurned);
  // Even the right code no longer serves.
  EXPECT_EQ(core_code(kst::pairing::pair_attempt_start(registry, code.id, "burnt1").error()),
            CoreErrorCode::kPairingBurned);
}

TEST_F(DeliveryFixture, ConfirmOfAnUnknownRejectedOrExpiredInvite) {
  EXPECT_EQ(core_code(listener.confirm("no-such-session", "1234-5678").error()), CoreErrorCode::kNotFound);

  auto code = new_code();
  for (const bool expire : {false, true}) {
    auto approving = std::async(std::launch::async, [&] {
      return lan_pair_deliver(env, registry, {code.id, {"127.0.0.1"}, port, std::nullopt}, vault);
    });
    ASSERT_TRUE(kst::test::wait_until([&] { return !listener.pending().empty(); }, 10s));
    const std::string id = listener.pending().front().id;
    if (expire) {
      clock.advance(181s);
      EXPECT_EQ(core_code(listener.confirm(id, text(code.code)).error()), CoreErrorCode::kPairingExpired);
      EXPECT_TRUE(log->contains("joiner join refused category=PairingExpired"));
    } else {
      listener.reject(id);
      EXPECT_EQ(core_code(listener.confirm(id, text(code.code)).error()), CoreErrorCode::kNotFound);
      EXPECT_TRUE(log->contains("joiner invite rejected by=user"));
    }
    // Either way the approver's connection ended before any key went out.
    EXPECT_FALSE(approving.get().ok());
  }
}

TEST_F(DeliveryFixture, BadConnectionsFreeTheirWorkerSlots) {
  // More bad connections than there are worker slots, from hosts other than the approver's: each
  // ends its worker early. Each is waited on until the listener has closed it (taken and ended, or
  // turned away while the slots were full), so none is still in the backlog when the approver
  // comes: the worker count alone reads 0 before the first is taken.
  std::vector<test::SourcedConnection> bad;
  for (std::size_t i = 0; i < kJoinWorkersMax + 4; ++i) {
    auto conn = test::SourcedConnection::open("127.0.3." + std::to_string(i + 1), port);
    ASSERT_TRUE(conn);
    const std::uint8_t junk[] = {0, 0, 0, 2, '{', '}'};
    (void)conn->send(ByteView(junk, sizeof junk));
    bad.push_back(std::move(*conn));
  }
  for (auto& conn : bad) ASSERT_TRUE(conn.closed_within(10s));
  ASSERT_TRUE(kst::test::wait_until([&] { return listener.active_workers() == 0; }, 10s));
  auto code = new_code();
  auto r = deliver(code.id, text(code.code));
  EXPECT_TRUE(r.joiner.ok() && r.approver.ok()) << "the listener still serves after a run of bad connections";
}

// A host that opens connections and sends a byte now and then holds no more than its share: the
// real approver still gets a worker, and the code joins.
TEST_F(DeliveryFixture, SlowConnectionsFromOneHostLeaveRoomForTheRealApprover) {
  const std::uint8_t one_byte[] = {0};
  std::vector<test::SourcedConnection> slow;
  for (std::size_t i = 0; i < 2 * kJoinWorkersMax; ++i) {
    auto c = test::SourcedConnection::open("127.0.0.2", port);
    ASSERT_TRUE(c);
    (void)c->send(ByteView(one_byte, 1));
    slow.push_back(std::move(*c));
  }
  ASSERT_TRUE(kst::test::wait_until([&] { return listener.active_workers() <= kJoinPerSourceMax; }, 10s));
  auto code = new_code();
  auto r = deliver(code.id, text(code.code));
  EXPECT_TRUE(r.joiner.ok() && r.approver.ok()) << "slow connections of one host shut the approver out";
}

// Out of descriptors, an approver waiting in the backlog keeps the listener readable and every
// accept fails: the listener pauses instead of spinning, says so once, and takes the connection
// once a descriptor frees.
TEST_F(DeliveryFixture, OutOfDescriptorsTheListenerPausesSaysSoOnceAndRecovers) {
  if (test::rerun_in_child("KST_TEST_JOINER_OUT_OF_DESCRIPTORS")) return;
  const int approver = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(approver, 0);
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(approver, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string failing =
        "pair[listen] joiner: cannot accept connections (io error: Too many open files (errno 24)); trying again with "
        "a pause";
    EXPECT_TRUE(kst::test::wait_until([&] { return log->contains(failing); }, 10s))
        << testing::PrintToString(log->lines());
    EXPECT_LT(test::cpu_share_over(1s), 0.25);
    const auto lines = log->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failing), 1);
    shortage.free_one();
    EXPECT_TRUE(kst::test::wait_until([&] { return listener.active_workers() == 1; }, 10s));
    EXPECT_TRUE(log->contains("pair[listen] joiner: accepting connections again"));
  }
  ::close(approver);
}

// Cancel pressed as a code completes: stop(), listen() and the state reads come from different
// workers at once, and the listener has one owner for its thread and socket.
TEST_F(DeliveryFixture, StopAndListenFromTwoWorkersAtOnce) {
  std::atomic<bool> done{false};
  auto stopping = std::async(std::launch::async, [&] {
    while (!done.load()) {
      listener.stop();
      (void)listener.listening();
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(listener.listen(joiner, 0).ok());
  done = true;
  stopping.get();
  listener.stop();
  EXPECT_FALSE(listener.listening());
}

TEST_F(DeliveryFixture, ApproverWithoutMeshIdRunsVersionThree) {
  vault.self.mesh_id.clear();
  auto code = new_code();
  auto r = deliver(code.id, text(code.code));
  ASSERT_TRUE(r.joiner.ok() && r.approver.ok());
  EXPECT_EQ(r.joiner->mesh_a, std::nullopt);
  EXPECT_EQ(r.approver->mesh_b, std::nullopt);
  EXPECT_TRUE(log->contains(" v=3 "));
  EXPECT_TRUE(log->contains("approver paired peer_mesh=none"));
}

}  // namespace
}  // namespace kst::desktop::pairing
