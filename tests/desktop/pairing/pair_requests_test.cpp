#include "desktop/pairing/pair_requests.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "core/base/log.hpp"
#include "core/crypto/x25519.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/pairing/pair_tcp_stream.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service_list.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/sourced_connection.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

bool log_holds(const MemoryLogSink& log, std::string_view text) {
  for (const auto& line : log.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

kst::pairing::PairRequest joiner_request(std::string name, std::string fingerprint) {
  return {std::string(kst::pairing::kPairRequestTag), 7, std::move(name), "9f8e7d6c", std::move(fingerprint)};
}

// A loopback TCP connection: the joiner's end and the end the LAN listener would hand over.
struct LoopbackPair {
  std::shared_ptr<platform::TcpStream> joiner;
  std::shared_ptr<platform::TcpStream> parked;
};

LoopbackPair loopback_pair(platform::TcpListener& listener) {
  auto joiner = platform::linux_tcp_network().connect({"127.0.0.1", listener.port()}, 2s);
  EXPECT_TRUE(joiner.ok());
  auto parked = listener.accept(2s);
  EXPECT_TRUE(parked.ok() && *parked);
  return {std::shared_ptr<platform::TcpStream>(std::move(*joiner)),
          std::shared_ptr<platform::TcpStream>(std::move(*parked))};
}

struct PairRequestQueueFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ManualClock clock{1'700'000'000'000};
  PairRequestQueue queue{clock};
  // The mesh the requests come through: its per-address limit and its single pairing slot.
  kst::mesh::MeshState mesh{clock, [](std::span<std::uint8_t>) -> Status { return {}; }, "0a000001"};
  std::unique_ptr<platform::TcpListener> listener = *platform::linux_tcp_network().listen_dual_stack(0);
  std::vector<LoopbackPair> pairs;

  ~PairRequestQueueFixture() override { set_log_sink(previous); }

  std::shared_ptr<platform::TcpStream> park(std::string name, std::string fingerprint = "ab12 cd34 ef56 0789") {
    pairs.push_back(loopback_pair(*listener));
    (void)queue.offer(joiner_request(std::move(name), std::move(fingerprint)), pairs.back().parked, &mesh);
    return pairs.back().joiner;
  }
  // A request from another host: its joiner's end stays in `sourced`.
  test::SourcedConnection& park_from(const std::string& from, std::string name) {
    auto joiner = test::SourcedConnection::open(from, listener->port());
    EXPECT_TRUE(joiner);
    sourced.push_back(std::move(*joiner));
    auto parked = listener->accept(2s);
    EXPECT_TRUE(parked.ok() && *parked);
    (void)queue.offer(joiner_request(name, "fp " + name), std::shared_ptr<platform::TcpStream>(std::move(*parked)),
                      &mesh);
    return sourced.back();
  }
  std::deque<test::SourcedConnection> sourced;
  static bool closed_by_queue(platform::TcpStream& joiner) {
    std::array<std::uint8_t, 1> b{};
    (void)joiner.set_timeouts(2s, 2s);
    auto r = joiner.read_some(b);
    return !r.ok() || *r == 0;
  }
};

TEST_F(PairRequestQueueFixture, ASecondRequestWaitsOnlyWhileTheScreenListsThemAndAtMostFourStay) {
  auto first = park("Laptop");
  auto second = park("Phone");
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(closed_by_queue(*second));
  EXPECT_TRUE(log_holds(*log, "pair: request refused: not accepting requests right now"));
  // Nobody has the list open: the request is parked for the notice, and said so; the first into
  // an empty queue is numbered 0, with the time.
  EXPECT_TRUE(log_holds(*log, "pair: request parked from Laptop"));
  EXPECT_EQ(queue.rows().at(0).request_id, std::optional<std::string>("req-0-1700000000000"));

  queue.set_browse_wanted(true);
  clock.advance(kst::mesh::kPairRateWindow);  // one address may ask only six times a minute
  int host = 0;
  for (const char* name : {"Tablet", "Desk", "Tv", "Car"}) park_from("127.0.2." + std::to_string(++host), name);
  EXPECT_EQ(queue.size(), kParkedRequestsMax);
  EXPECT_TRUE(closed_by_queue(*first)) << "the oldest is dropped beyond four";
  EXPECT_TRUE(log_holds(*log, "pair: too many pending requests; dropped the oldest, from Laptop"));
  const auto rows = queue.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Tablet");
  EXPECT_EQ(rows[0].source, JoinerSource::kAsked);
  EXPECT_EQ(rows[0].hosts, std::vector<std::string>{"127.0.2.1"});
  EXPECT_EQ(rows[0].port, 0);
  EXPECT_TRUE(rows[0].request_id.has_value());
  // With the list open nothing more is said of parking; a joiner that hung up is dropped as stale
  // at the next request, before the oldest is pushed out.
  EXPECT_FALSE(log_holds(*log, "pair: request parked from Tablet"));
  sourced.pop_front();  // Tablet hangs up
  park_from("127.0.2.9", "Watch");
  EXPECT_TRUE(log_holds(*log, "pair: request from Tablet went stale; dropped"));
  EXPECT_FALSE(log_holds(*log, "dropped the oldest, from Desk"));
  EXPECT_EQ(queue.rows().back().request_id->rfind("req-3-", 0), 0u);
}

// A request parked from one host is bounded to that host: another host's request is still taken,
// and the first host gets no second one in.
TEST_F(PairRequestQueueFixture, AParkedRequestTurnsAwayOnlyItsOwnHost) {
  park_from("127.0.0.2", "Stranger");
  auto real = park("Laptop");
  EXPECT_EQ(queue.size(), 2u);
  auto& again = park_from("127.0.0.2", "Stranger again");
  EXPECT_TRUE(again.closed_within(2s));
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.rows()[1].name, "Laptop");
  (void)real;
}

// The mesh's limit: six requests a minute from one address, the seventh refused before anything
// else is looked at; and while another request is being handed over, a second is refused.
TEST_F(PairRequestQueueFixture, TheSeventhRequestOfOneAddressInAMinuteIsRefusedAndOneIsHandledAtATime) {
  queue.set_browse_wanted(true);
  for (int i = 0; i < 6; ++i) {
    park("Laptop");
    ASSERT_EQ(queue.size(), 1u) << i;
    queue.dismiss(queue.rows().front().request_id.value_or(""));
  }
  auto seventh = park("Laptop");
  EXPECT_TRUE(closed_by_queue(*seventh));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(log_holds(*log, "pair: request from 127.0.0.1 refused: too many requests"));
  clock.advance(kst::mesh::kPairRateWindow);
  park("Laptop");
  EXPECT_EQ(queue.size(), 1u);

  ASSERT_TRUE(kst::mesh::mesh_pair_slot_take(mesh));  // another session is handing its request over
  auto& other = park_from("127.0.3.1", "Phone");
  EXPECT_TRUE(other.closed_within(2s));
  EXPECT_TRUE(log_holds(*log, "pair: request refused: already handling another request"));
  kst::mesh::mesh_pair_slot_release(mesh);
  park_from("127.0.3.1", "Phone");
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_TRUE(kst::mesh::mesh_pair_slot_take(mesh)) << "the slot is given back once the request is parked";
}

TEST_F(PairRequestQueueFixture, NoticeSkipsOldRequestsAndStaysQuietWhileTheScreenIsOpen) {
  queue.set_browse_wanted(true);
  park("Laptop\u202e", "fp one");
  clock.advance(40s);
  park("Phone", "fp two");
  queue.set_browse_wanted(false);
  EXPECT_EQ(queue.notice(), (JoinRequestNotice{queue.rows()[0].request_id.value_or(""), "Laptop"}));
  // A request that names a member's key says which member it names.
  const PairMemberOf member_of = [](std::string_view fp) {
    return fp == "fp one" ? std::optional<std::string>("Laptop at home") : std::nullopt;
  };
  EXPECT_EQ(queue.notice(member_of)->member, std::optional<std::string>("Laptop at home"));
  clock.advance(20s);
  EXPECT_EQ(queue.notice()->name, "Phone") << "a request parked 60 s ago is no longer offered";
  EXPECT_EQ(queue.notice(member_of)->member, std::nullopt);
  queue.set_browse_wanted(true);
  EXPECT_EQ(queue.notice(), std::nullopt);
  EXPECT_EQ(queue.size(), 2u) << "the notice never removes a request";
}

TEST_F(PairRequestQueueFixture, DismissClosesAndPruneDropsTheGoneAndTheExpired) {
  queue.set_browse_wanted(true);
  auto laptop = park("Laptop", "fp one");
  auto phone = park("Phone", "fp two");
  park_from("127.0.2.1", "Tablet");  // one address has at most two waiting
  queue.dismiss("no-such-id");
  EXPECT_FALSE(log_holds(*log, "refused by this device"));
  queue.dismiss(queue.rows()[0].request_id.value_or(""));
  EXPECT_TRUE(closed_by_queue(*laptop));
  EXPECT_TRUE(log_holds(*log, "pair: request refused by this device from Laptop"));

  phone->shutdown();
  ASSERT_TRUE(test::wait_until(
      [&] {
        queue.prune();
        return queue.size() == 1u;
      },
      10s));
  EXPECT_TRUE(log_holds(*log, "pair: request from Phone went stale; dropped"));
  clock.advance(kParkedRequestLife);
  queue.prune();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(log_holds(*log, "pair: request from Tablet expired; dropped"));
}

// The liveness check looks and never takes: a joiner that already sent bytes stays parked and its
// bytes are all there for the exchange; one that left is dropped.
TEST_F(PairRequestQueueFixture, AJoinerThatSentBytesStaysParkedWithItsBytesUnread) {
  queue.set_browse_wanted(true);
  auto laptop = park("Laptop");
  ASSERT_TRUE(laptop->write_all(as_bytes("early")).ok());
  auto parked = pairs.back().parked;
  std::array<std::uint8_t, 8> seen{};
  ASSERT_TRUE(test::wait_until([&] { return parked->peek_some(seen).value_or(0) == 5; }, 10s));
  for (int i = 0; i < 3; ++i) queue.prune();
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_FALSE(log_holds(*log, "went stale"));
  std::string got;
  while (got.size() < 5) {
    auto n = parked->read_some(seen);
    ASSERT_TRUE(n.ok() && *n > 0);
    got.append(reinterpret_cast<const char*>(seen.data()), *n);
  }
  EXPECT_EQ(got, "early");

  laptop->shutdown();
  ASSERT_TRUE(test::wait_until(
      [&] {
        queue.prune();
        return queue.size() == 0u;
      },
      10s));
  EXPECT_TRUE(log_holds(*log, "pair: request from Laptop went stale; dropped"));
}

// The mesh hands a request before any hello to the running service that takes its kind: the
// pairing parks a joiner's request with its connection, its name cleaned, and counts it; a payload
// that is no request is refused and closed, and a kind no service takes is closed uncounted.
TEST_F(PairRequestQueueFixture, TheMeshsPairingRequestsReachTheRunningPairingService) {
  const crypto::X25519KeyPair keys = *crypto::x25519_generate();
  PairingServiceParts parts;
  parts.network = &platform::linux_tcp_network();
  parts.resolver = &platform::linux_name_resolver();
  parts.identity = [&]() -> Result<PairingIdentity> { return PairingIdentity{"Desk", "0a000001", keys.secret}; };
  service::ServiceContext context;
  context.clock = &clock;
  context.threads = &platform::linux_thread_launcher();
  context.reliability = std::make_shared<ReliabilityCounters>();
  const auto counters = context.reliability;
  service::ServiceList list(std::move(context));
  auto pairing = list.add(std::make_shared<PairingService>(std::move(parts)));
  ASSERT_TRUE(list.start().ok());
  const service::LanPreAuthHandler handler = list.lan_pre_auth_handler();
  const auto take = [&](std::string kind, std::string_view payload) {
    pairs.push_back(loopback_pair(*listener));
    handler({std::move(kind), Bytes(payload.begin(), payload.end())}, pairs.back().parked, mesh);
    return pairs.back().joiner;
  };
  auto asked = take("pair_request", R"({"tag":"pair_request","pv":7,"joiner_name":"Lap\u200btop",)"
                                    R"("joiner_mesh_id":"9f8e7d6c","fingerprint":"ab"})");
  ASSERT_EQ(pairing->requests().size(), 1u);
  EXPECT_EQ(pairing->requests().rows().at(0).name, "Laptop");
  EXPECT_TRUE(closed_by_queue(*take("pair_request", "not a request")));
  EXPECT_TRUE(closed_by_queue(*take("get_vault_meta", "{}")));
  // Received counts the one the queue took; the malformed one was refused.
  EXPECT_EQ(counters->get(Reliability::kPairRequestsReceived), 1u);
  EXPECT_EQ(counters->get(Reliability::kPairRequestsRefused), 1u);
  EXPECT_EQ(pairing->requests().size(), 1u);
  list.stop();
}

TEST(PairRequestAddress, MappedIpv4IsUnmapped) {
  EXPECT_EQ(ipv4_unmap("::ffff:192.168.1.5"), "192.168.1.5");
  EXPECT_EQ(ipv4_unmap("192.168.1.5"), "192.168.1.5");
  EXPECT_EQ(ipv4_unmap("fd00::5"), "fd00::5");
  EXPECT_EQ(ipv4_unmap("::ffff:fd00::1"), "::ffff:fd00::1");
}

// The whole request route: the joiner dials, its request waits here, this device accepts it,
// shows a code, the joiner types it, and the outcome is polled once.
struct JoinRequestRouteFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  test::TempDir dir;
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<platform::MemoryMdnsNetwork> mdns = platform::memory_mdns_network();
  crypto::X25519KeyPair desk_keys = *crypto::x25519_generate();
  crypto::X25519KeyPair laptop_keys = *crypto::x25519_generate();
  std::shared_ptr<PairRequestQueue> requests = std::make_shared<PairRequestQueue>(clock);
  std::unique_ptr<PairingService> desk;
  std::unique_ptr<PairingService> laptop;
  std::optional<JoinedPairing> joined;
  service::ServiceContext context;
  // Stands in for the LAN listener: every connection's first frame is offered to the queue.
  std::unique_ptr<platform::TcpListener> lan_port = *platform::linux_tcp_network().listen_dual_stack(0);
  std::atomic<bool> stopping{false};
  std::thread lan_thread;

  void SetUp() override {
    context.clock = &clock;
    context.threads = &platform::linux_thread_launcher();
    ApproverVault vault;
    vault.self = {desk_keys.public_key, "Desk", "0a1b2c3d"};
    vault.vault_id = "5b0c1c7e-0000-4000-8000-000000000004";
    vault.vault_key.bytes[5] = 5;
    PairingServiceParts d = base_parts("Desk", "0a1b2c3d", desk_keys);
    d.requests = requests;
    d.approver_vault = [vault]() -> Result<ApproverVault> { return vault; };
    d.admit_joiner = [](const kst::pairing::ApproverResult& r, const ApproverVault&) -> Result<std::string> {
      return r.name_b;
    };
    desk = std::make_unique<PairingService>(std::move(d));
    ASSERT_TRUE(desk->start(context).ok());
    PairingServiceParts l = base_parts("Laptop", "9f8e7d6c", laptop_keys);
    l.join_target = [this](std::string_view) -> Result<JoinTarget> {
      KST_TRY(auto f, kst::vault::sync_folder_open(dir.path() / "laptop"));
      return JoinTarget{f, JoinStorage::kLanOnly};
    };
    l.finish_join = [this](const JoinedPairing& j) -> Status {
      joined = j;
      return {};
    };
    laptop = std::make_unique<PairingService>(std::move(l));
    ASSERT_TRUE(laptop->start(context).ok());
    lan_thread = std::thread([this] {
      while (!stopping.load()) {
        auto conn = lan_port->accept(50ms);
        if (!conn.ok() || !*conn) continue;
        std::shared_ptr<platform::TcpStream> tcp(std::move(*conn));
        PairTcpStream stream(tcp);
        auto request = kst::pairing::pair_read_request_frame(stream);
        if (request.ok()) requests->offer(std::move(*request), tcp);
      }
    });
  }
  void TearDown() override {
    stopping.store(true);
    lan_thread.join();
    desk->stop();
    laptop->stop();
    set_log_sink(previous);
  }
  PairingServiceParts base_parts(std::string name, std::string mesh_id, const crypto::X25519KeyPair& keys) {
    PairingServiceParts p;
    p.network = &platform::linux_tcp_network();
    p.resolver = &platform::linux_name_resolver();
    p.mdns = [this, name]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder(name, {"127.0.0.1"}));
    };
    p.identity = [name, mesh_id, secret = keys.secret]() -> Result<PairingIdentity> {
      return PairingIdentity{name, mesh_id, secret};
    };
    return p;
  }
  // Laptop asks Desk; answers the dial's id once Desk holds the request.
  std::string laptop_asks() {
    auto dial = laptop->join_dial({"127.0.0.1"}, lan_port->port(), std::string("Desk"));
    EXPECT_TRUE(dial.ok());
    EXPECT_TRUE(test::wait_until([&] { return requests->size() == 1u; }, 10s));
    return dial.ok() ? dial.value() : std::string();
  }
  std::optional<PairAcceptOutcome> poll_outcome(const std::string& code_id) {
    std::optional<PairAcceptOutcome> out;
    EXPECT_TRUE(test::wait_until([&] { return (out = desk->approve_accept_poll(code_id)).has_value(); }, 10s));
    return out;
  }
};

TEST_F(JoinRequestRouteFixture, AcceptedRequestShowsACodeTheJoinerTypesAndThePollReportsOnce) {
  const std::string dial_id = laptop_asks();
  const auto notice = desk->request_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "Laptop");
  ASSERT_TRUE(desk->browse_start().ok());
  const auto rows = desk->browse_poll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].source, JoinerSource::kAsked);
  EXPECT_EQ(rows[0].request_id, notice->id);
  EXPECT_EQ(desk->request_notice(), std::nullopt) << "the screen lists the request itself";

  auto code = desk->approve_accept(notice->id);
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(code.value().code.size(), 8u);
  EXPECT_TRUE(code.value().fingerprint.has_value());
  EXPECT_TRUE(log_holds(*log, "pair: showing code for Laptop"));
  EXPECT_EQ(desk->approve_accept_poll(code.value().id), std::nullopt) << "nothing typed yet";

  auto confirmed = laptop->join_confirm(dial_id, code.value().code, "");
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().message;
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->approver_name, "Desk");
  const auto outcome = poll_outcome(code.value().id);
  EXPECT_EQ(outcome, (PairAcceptOutcome{true, "Laptop", "", "", false}));
  EXPECT_EQ(desk->approve_accept_poll(code.value().id), std::nullopt) << "an outcome is taken once";
  EXPECT_EQ(desk->approve_accept(notice->id).error().message, "That device is no longer waiting. Ask it to try again.");
}

TEST_F(JoinRequestRouteFixture, AWrongCodeIsReportedRetryableAndADismissEndsTheJoinersRequest) {
  const std::string dial_id = laptop_asks();
  auto code = desk->approve_accept(desk->request_notice().value().id);
  ASSERT_TRUE(code.ok()) << code.error().message;
  const std::string wrong = code.value().code == "00000000" ? "11111111" : "00000000";
  EXPECT_FALSE(laptop->join_confirm(dial_id, wrong, "").ok());
  const auto outcome = poll_outcome(code.value().id);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->code, "pair_wrong_code");
  EXPECT_TRUE(outcome->retryable);
  EXPECT_EQ(desk->code_status(code.value().id)->attempts_left, 4u);
  EXPECT_FALSE(joined);

  const std::string second = laptop_asks();
  desk->request_dismiss(desk->request_notice().value().id);
  EXPECT_EQ(requests->size(), 0u);
  EXPECT_FALSE(laptop->join_confirm(second, "12345678", "").ok()) << "the refused joiner's dial has ended";
}

// A host that heard an earlier pairing plays it back: the request and, at once, the reply it
// recorded. A joiner writes nothing before it has read the hello, so a reply already waiting when
// the hello goes out answers another exchange: the accept ends with the sentence and the code keeps
// its tries, for a recording at 9 (the build before, whose reply names no nonce) as at 10.
TEST_F(JoinRequestRouteFixture, AReplyWrittenBeforeTheHelloIsRefusedAndCostsTheCodeNoTry) {
  using namespace kst::pairing;
  auto side_port = *platform::linux_tcp_network().listen_dual_stack(0);
  for (const std::uint32_t v : {9u, 10u}) {
    SCOPED_TRACE(v);
    PairRequest request{std::string(kPairRequestTag), v, "Laptop", "9f8e7d6c", "ab12 cd34 ef56 7890"};
    request.frame_digest = pair_request_digest(as_bytes(pair_request_serialize(request)));
    // The earlier exchange that request had, as the host recorded it.
    PairSelf earlier{desk_keys.public_key, "Desk", "0a1b2c3d"};
    earlier.joiner_offer = v;
    earlier.request = request.frame_digest;
    auto started = pair_approver_start(v, "1234-5678", earlier);
    ASSERT_TRUE(started.ok());
    auto hello = pair_hello_validate(started->hello, v);
    ASSERT_TRUE(hello.ok());
    PairSelf joiner_self{laptop_keys.public_key, "Laptop", "9f8e7d6c"};
    joiner_self.request = request.frame_digest;
    auto recorded = pair_joiner_respond(*hello, "1234-5678", joiner_self);
    ASSERT_TRUE(recorded.ok());

    auto ask = loopback_pair(*side_port);
    PairTcpStream played(ask.joiner);
    ASSERT_TRUE(pair_write_reply_b_frame(played, recorded->reply).ok());
    ASSERT_TRUE(requests->offer(request, ask.parked));
    auto code = desk->approve_accept(requests->rows()[0].request_id.value_or(""));
    ASSERT_TRUE(code.ok()) << code.error().message;
    const auto outcome = poll_outcome(code.value().id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (PairAcceptOutcome{false, "", std::string(kPairDowngradeText), "", false}));
    EXPECT_EQ(desk->code_status(code.value().id)->attempts_left, 5u);
    desk->code_cancel(code.value().id);
  }
  EXPECT_TRUE(log_holds(*log, "approver refused a reply written before its hello v=9"));
  EXPECT_FALSE(log_holds(*log, "approver wrong code"));
}

TEST_F(JoinRequestRouteFixture, AGoneJoinerIsReplacedByItsNewerRequestOrTheAcceptExpires) {
  const auto fingerprint = "ab12 cd34 ef56 0789";
  requests->set_browse_wanted(true);
  // The connections are offered here by hand, so they come through a listener of their own: the
  // fixture's LAN thread accepts on `lan_port` and would take them first.
  auto side_port = *platform::linux_tcp_network().listen_dual_stack(0);
  auto old_ask = loopback_pair(*side_port);
  auto new_ask = loopback_pair(*side_port);
  requests->offer(joiner_request("Laptop", fingerprint), old_ask.parked);
  requests->offer(joiner_request("Laptop", fingerprint), new_ask.parked);
  ASSERT_EQ(requests->size(), 2u);
  ASSERT_TRUE(old_ask.parked && new_ask.parked);
  old_ask.joiner->shutdown();
  auto code = desk->approve_accept(requests->rows()[0].request_id.value_or(""));
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_TRUE(log_holds(*log, "pair: request from Laptop went stale"));
  EXPECT_TRUE(log_holds(*log, "pair: Laptop had asked again; accepting that request instead"));
  // The newer connection got the acceptance and the first pairing message.
  PairTcpStream joiner_side(new_ask.joiner);
  ASSERT_TRUE(joiner_side.set_timeouts(5s, 5s).ok());
  auto reply = kst::pairing::pair_read_request_reply(joiner_side);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->accepted);

  auto gone = loopback_pair(*side_port);
  requests->offer(joiner_request("Phone", "fp phone"), gone.parked);
  gone.joiner->shutdown();
  ASSERT_FALSE(requests->rows().empty());
  auto expired = desk->approve_accept(requests->rows()[0].request_id.value_or(""));
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().message, "That device's request expired. On the new device, choose this computer again.");
}

}  // namespace
}  // namespace kst::desktop::pairing

namespace kst::desktop::pairing {
namespace {

TEST_F(JoinRequestRouteFixture, TheJoinerListsDevicesAlreadySetUpButNotItself) {
  auto desk_responder = mdns->responder("desk", {"192.168.1.4"});
  auto desk_mesh = desk_responder->register_service(
      {"_kestralon._tcp", "Desk", 41952, {{"id", "0a1b2c3d"}, {"name", "Desk\u202e"}}});
  auto own_mesh =
      mdns->responder("laptop", {"192.168.1.5"})
          ->register_service({"_kestralon._tcp", "Laptop", 41952, {{"id", "9f8e7d6c"}, {"name", "Laptop"}}});
  ASSERT_TRUE(desk_mesh.ok() && own_mesh.ok());
  std::vector<FoundDevice> found;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto rows = laptop->join_found();
        if (rows.ok()) found = rows.value();
        return !found.empty();
      },
      10s));
  EXPECT_EQ(found, (std::vector<FoundDevice>{{"Desk", "0a1b2c3d", {"192.168.1.4"}, 41952}}));
}

}  // namespace
}  // namespace kst::desktop::pairing
