/*
 * Tests hole punching from its parts up to whole runs. The first tests take the pieces alone:
 * building a candidate list, its JSON form, and probe rounds between loopback sockets. The later
 * ones run filesend_punch, where each side publishes its candidates on a shared CandidateBoard,
 * waits for the other's and then opens QUIC in its role. For a full run punch_both puts the
 * receiving side on a second thread, because each side waits for what the other publishes. Tests
 * that expect a time-out or a stop run one side alone.
 */
#include "core/quic/punch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "platform/udp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/quic_route_doubles.hpp"

namespace kst::quic {
namespace {

struct PunchDevice {
  // Each PunchDevice gets a fresh pair, so two of them stand for two identities.
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
};

// Settings for one side of a run. The two sides need the same transfer id and opposite roles, and
// `peer` is the key this side expects the other to prove. A test mismatches them by passing a key
// that the other side does not hold.
PunchConnector punch_connector(const PunchDevice& own, const crypto::Bytes32& peer, QuicRole role) {
  PunchConnector c;
  c.transfer_id = test::kTestTransferId;
  c.candidate_wait = std::chrono::milliseconds(3000);
  c.probe_interval = std::chrono::milliseconds(20);
  // The length is that of the destination, so the source must hold at least as many bytes.
  std::memcpy(c.own_secret.bytes, own.keys.secret.bytes, sizeof c.own_secret.bytes);
  c.peer_public = peer;
  c.role = role;
  c.quic.open_limit = std::chrono::milliseconds(3000);
  return c;
}

TEST(PunchCandidates, TheReflexiveAddressComesFirstAndEveryCandidateCarriesTheSocketsPort) {
  EXPECT_EQ(punch_candidates_build(4000, std::nullopt, {"192.168.1.5"}),
            (std::vector<Candidate>{{CandidateKind::kHost, "192.168.1.5", 4000}}));
  EXPECT_EQ(punch_candidates_build(4000, "203.0.113.9", {"192.168.1.5"}),
            (std::vector<Candidate>{{CandidateKind::kSrflx, "203.0.113.9", 4000},
                                    {CandidateKind::kHost, "192.168.1.5", 4000}}));
  // A port alone makes no candidate: with neither kind of address the list is empty.
  EXPECT_TRUE(punch_candidates_build(4000, std::nullopt, {}).empty());
}

TEST(PunchCandidates, TheCandidatesMessageReadsAndWritesItsJsonAndRefusesAnInvalidElement) {
  const CandidatesMessage m{"t-1",
                            {{CandidateKind::kSrflx, "203.0.113.9", 4000}, {CandidateKind::kHost, "fd00::1", 1}}};
  const std::string text = json::record_encode(m);
  // Compared as text, so the order of the fields and the spelling of the kinds are pinned along
  // with the values.
  EXPECT_EQ(text, R"({"transfer_id":"t-1","candidates":[{"kind":"srflx","ip":"203.0.113.9","port":4000},)"
                  R"({"kind":"host","ip":"fd00::1","port":1}]})");
  EXPECT_EQ(*json::record_decode<CandidatesMessage>(text), m);
  // One fault each: a kind that is neither host nor srflx, a port one above the 16-bit maximum of
  // 65535, and an object where the array belongs. A single bad element fails the whole message; it
  // is not dropped from the list.
  for (const char* bad : {R"({"transfer_id":"t","candidates":[{"kind":"relay","ip":"1.2.3.4","port":1}]})",
                          R"({"transfer_id":"t","candidates":[{"kind":"host","ip":"1.2.3.4","port":65536}]})",
                          R"({"transfer_id":"t","candidates":{}})"})
    EXPECT_FALSE(json::record_decode<CandidatesMessage>(std::string_view(bad)).ok()) << bad;
}

TEST(PunchCandidates, ProbesAreSingleZeroBytesRoundAfterRoundToEveryAddress) {
  auto from = *platform::linux_udp_bind({"127.0.0.1", 0});
  auto a = *platform::linux_udp_bind({"127.0.0.1", 0});
  auto b = *platform::linux_udp_bind({"127.0.0.1", 0});
  ASSERT_TRUE(punch_send_rounds(*from, {*a->local_address(), {"::1", 9}, *b->local_address()}, 3,
                                std::chrono::milliseconds(0), nullptr)
                  .ok());
  for (auto* s : {a.get(), b.get()}) {
    // Room for eight bytes, so that a longer probe would show in the size.
    std::array<std::uint8_t, 8> buf{};
    for (int i = 0; i < 3; ++i) {
      auto got = s->receive(buf, std::chrono::milliseconds(1000));
      ASSERT_TRUE(got.ok() && got->has_value());
      EXPECT_EQ((*got)->size, 1u);
      EXPECT_EQ(buf[0], 0);
    }
  }
}

// A stop ends the probes in their pause (here ten rounds an hour apart) as Cancelled, through
// the transfer's token as through the program's quit above it.
TEST(PunchCandidates, AStopEndsTheProbeRoundsInTheirPause) {
  auto from = *platform::linux_udp_bind({"127.0.0.1", 0});
  auto to = *platform::linux_udp_bind({"127.0.0.1", 0});
  StopToken quit;
  // The prober watches only `transfer`, so the request made on `quit` below has to pass down to
  // it.
  StopToken transfer({&quit});
  const auto began = std::chrono::steady_clock::now();
  Status sent;
  std::thread prober(
      [&] { sent = punch_send_rounds(*from, {*to->local_address()}, 10, std::chrono::hours(1), &transfer); });
  std::array<std::uint8_t, 8> buf{};
  // The first probe shows that round one is under way, so the stop falls in or just before the
  // pause of an hour.
  auto first = to->receive(buf, std::chrono::seconds(30));
  // Kept for an assertion after the join: leaving the test here would destroy a joinable thread,
  // which terminates the program.
  const bool probed = first.ok() && first->has_value();
  quit.request_stop();
  prober.join();
  ASSERT_TRUE(probed);
  // A minute covers the wait of up to 30 seconds for the first probe and is still far below one
  // pause, so only an interrupted pause passes.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(core_error_of(sent.error()).code, CoreErrorCode::kCancelled);
  // Stopped already: not one probe goes.
  EXPECT_EQ(core_error_of(punch_send_rounds(*from, {*to->local_address()}, 3, {}, &transfer).error()).code,
            CoreErrorCode::kCancelled);
  // The one probe of the first call was taken above, so an empty socket shows that the refused
  // call sent nothing.
  auto after = to->receive(buf, std::chrono::milliseconds(0));
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

// Both results start as errors, so a side that stored nothing reads as failed.
struct PunchRun {
  Result<std::unique_ptr<ChunkTransport>> sender = Error("not run");
  Result<std::unique_ptr<ChunkTransport>> receiver = Error("not run");
};

// Runs both sides to their end. Called one after the other, the first would use up its
// candidate_wait before the second had published. Each thread writes its own member of `run`, and
// the join comes before the return, so no lock is needed. The board belongs to the caller, who can
// look at the published lists afterwards: index 0 is the sender, 1 the receiver.
PunchRun punch_both(const PunchConnector& send, const PunchConnector& receive, test::CandidateBoard& board) {
  test::LoopbackRouteNetwork net;
  auto send_side = board.side(0, std::nullopt);
  auto receive_side = board.side(1, std::nullopt);
  PunchRun run;
  std::thread receiver([&] { run.receiver = filesend_punch(receive, *receive_side, net); });
  run.sender = filesend_punch(send, *send_side, net);
  receiver.join();
  return run;
}

TEST(Punch, BothDevicesPublishProbeAndMeetOverQuicTheSenderOpening) {
  const PunchDevice s, r;
  test::CandidateBoard board;
  PunchRun run = punch_both(punch_connector(s, r.keys.public_key, QuicRole::kConnect),
                            punch_connector(r, s.keys.public_key, QuicRole::kAccept), board);
  ASSERT_TRUE(run.sender.ok()) << run.sender.error().message();
  ASSERT_TRUE(run.receiver.ok()) << run.receiver.error().message();
  const auto published = board.published(1);
  ASSERT_TRUE(published.has_value());
  ASSERT_EQ(published->size(), 1u);
  EXPECT_EQ((*published)[0].kind, CandidateKind::kHost);
  // A chunk that crosses shows that the two transports are ends of one connection, not just that
  // both opened.
  ASSERT_TRUE((*run.sender)->send_chunk(0, true, Bytes(64, 7)).ok());
  auto got = (*run.receiver)->recv_chunk(0);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, Bytes(64, 7));
}

TEST(Punch, TheAcceptorRefusesADeviceProvingAnotherKey) {
  const PunchDevice s, r, stranger;
  test::CandidateBoard board;
  // The stranger expects the right key, `r`, so the mismatch lies only in what the acceptor was
  // told to expect: it waits for `s` and is shown another identity.
  PunchRun run = punch_both(punch_connector(stranger, r.keys.public_key, QuicRole::kConnect),
                            punch_connector(r, s.keys.public_key, QuicRole::kAccept), board);
  ASSERT_FALSE(run.receiver.ok());
  EXPECT_EQ(core_error_of(run.receiver.error()).code, CoreErrorCode::kAuthFailed);
}

TEST(Punch, GivesUpWhenThePeerPublishesNothingOrNothingUsable) {
  const PunchDevice s, r;
  test::LoopbackRouteNetwork net;
  {
    test::CandidateBoard board;
    auto side = board.side(0, std::nullopt);
    PunchConnector c = punch_connector(s, r.keys.public_key, QuicRole::kConnect);
    // Nobody publishes as side 1, so this wait runs out in full; 300 ms instead of 3 s keeps the
    // test short.
    c.candidate_wait = std::chrono::milliseconds(300);
    auto got = filesend_punch(c, *side, net);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("punch: no peer candidates before timeout"), std::string::npos);
    // Published all the same, for a peer that comes later.
    EXPECT_TRUE(board.published(0).has_value());
  }
  {
    test::CandidateBoard board;
    auto other = board.side(1, std::nullopt);
    // Published before the punch starts, so the failure comes from the content and not from
    // waiting. The first entry has a port inside its ip field and the second is no address at all.
    // With no entry left to try, the error has its own text, distinct from the time-out's.
    ASSERT_TRUE(other
                    ->publish_candidates(test::kTestTransferId, {{CandidateKind::kHost, "10.0.0.1:5000", 5000},
                                                                 {CandidateKind::kSrflx, "not an address", 1}})
                    .ok());
    auto side = board.side(0, std::nullopt);
    auto got = filesend_punch(punch_connector(s, r.keys.public_key, QuicRole::kConnect), *side, net);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("punch: peer candidates had no parseable address"), std::string::npos);
  }
}

// The transfer's stop ends the wait for the peer's candidates (an hour here) as Cancelled, and a
// send ladder ends with it instead of trying the next rung.
TEST(Punch, TheTransfersStopEndsTheCandidateWaitAndTheLadder) {
  const PunchDevice s, r;
  test::LoopbackRouteNetwork net;
  test::CandidateBoard board;
  auto side = board.side(0, std::nullopt);
  StopToken stop;
  PunchConnector c = punch_connector(s, r.keys.public_key, QuicRole::kConnect);
  c.candidate_wait = std::chrono::hours(1);
  // Only a pointer is handed over, so `stop` must outlive the sender thread, which is joined
  // below.
  c.stop = &stop;
  // Stands for the rung after punch and counts attempts. The counter lives outside because the
  // ladder, and this object with it, is moved away. It is atomic because connect() would run on
  // the sender thread.
  struct Counted final : RungConnector {
    std::atomic<int>& tried;
    explicit Counted(std::atomic<int>& t) : tried(t) {}
    TransportRung rung() const override { return TransportRung::kRelay; }
    Result<std::unique_ptr<ChunkTransport>> connect() override {
      ++tried;
      return Error("not reached");
    }
  };
  std::atomic<int> relay_tried{0};
  std::vector<std::unique_ptr<RungConnector>> ladder;
  // Punch goes in first, so it is the rung at work when the stop arrives.
  ladder.push_back(punch_rung_connector(c, *side, net));
  ladder.push_back(std::make_unique<Counted>(relay_tried));
  Result<ConnectedRung> got = Error("not run");
  std::thread sender([&] { got = rung_connectors_try(std::move(ladder)); });
  // A side publishes before it waits for the peer, so its list on the board means the hour-long
  // wait has begun or is about to.
  ASSERT_TRUE(test::wait_until([&] { return board.published(0).has_value(); }, std::chrono::seconds(30)));
  stop.request_stop();
  sender.join();  // within the hour: woken by the stop
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(core_error_of(got.error()).code, CoreErrorCode::kCancelled);
  EXPECT_EQ(relay_tried.load(), 0);
}

}  // namespace
}  // namespace kst::quic
