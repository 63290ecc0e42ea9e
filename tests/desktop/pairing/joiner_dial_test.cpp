/*
 * Runs the joiner's dialling session over a real loopback TCP connection, with the test thread
 * playing the vault device. A test starts a DialSession from the fixture's dial, and
 * take_request() accepts the connection and reads the join request. The test then either writes
 * the answer frame itself or hands connection and request to pair_accept_start, whose code goes
 * back through submit_code. wait_outcome gives the joiner's result, and the log sink shows the
 * lines written on the way. The PairDialOutcomeLine tests need no socket: they check how an ending
 * is classified and worded.
 */
#include "desktop/pairing/joiner_dial.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/pairing/pair_accept.hpp"
#include "platform/name_resolver.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// An error that carries no CoreError gives kApi, so a comparison with the expected code fails as
// an ordinary test failure instead of reading through a null pointer.
CoreErrorCode dial_code(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c ? c->code : CoreErrorCode::kApi;
}

// A vault device on loopback: takes one connection, reads its join request, then answers as told.
struct PairDialFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  // Members are initialised in declaration order, so log must stay above this line. The sink that
  // was set before is kept here for the destructor to put back. In the same way registry needs
  // clock, and env needs threads, declared before them.
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ManualClock clock;
  kst::pairing::PairingRegistry registry{clock};
  PairThreads threads{platform::linux_thread_launcher()};
  PairConnectEnv env{platform::linux_tcp_network(), platform::linux_name_resolver(), threads};
  std::unique_ptr<platform::TcpListener> vault_device;
  ApproverVault vault;
  DialRequest dial;

  PairDialFixture() {
    vault.self = {{}, "Desk", "0a1b2c3d"};
    vault.self.device_key.fill(0xA1);
    vault.vault_id = "5b0c1c7e-0000-4000-8000-000000000002";
    vault.vault_key.bytes[9] = 9;
    dial.self = {{}, "Laptop", "9f8e7d6c"};
    dial.self.device_key.fill(0xB2);
    // Name and mesh id repeat those in dial.self. The request is a separate value, so a test that
    // changes one has to change the other.
    dial.request = {std::string(kst::pairing::kPairRequestTag), kst::pairing::kPairVersionMax, "Laptop", "9f8e7d6c",
                    "ab12 cd34 ef56 7890"};
  }
  void SetUp() override {
    // Port 0 lets the system pick a free port, which is read back below, so runs side by side
    // don't compete for a fixed one. This sits in SetUp because ASSERT_TRUE needs a function
    // returning void, and a fatal failure here skips the test body.
    auto l = platform::linux_tcp_network().listen_dual_stack(0);
    ASSERT_TRUE(l.ok());
    vault_device = std::move(*l);
    dial.hosts = {"127.0.0.1"};
    dial.port = vault_device->port();
  }
  ~PairDialFixture() override {
    // The workers are joined while registry, clock and the test's sink still exist, as members are
    // destroyed only after this body. Putting the old sink back first would send the workers' last
    // lines to it.
    threads.join_all();
    set_log_sink(previous);
  }
  // The request as the vault device's listener parks it.
  std::pair<std::shared_ptr<platform::TcpStream>, kst::pairing::PairRequest> take_request() {
    // An accept can succeed and still hold no connection, so both levels are checked. EXPECT is
    // used since ASSERT cannot appear in a function that returns a value.
    auto accepted = vault_device->accept(10s);
    EXPECT_TRUE(accepted.ok() && *accepted);
    // Ownership is shared because the connection goes back to the caller, which may pass it on in
    // an AcceptRequest or wrap it in a stream of its own.
    std::shared_ptr<platform::TcpStream> conn = std::move(*accepted);
    (void)conn->set_timeouts(10s, 5s);
    PairTcpStream stream(conn);
    auto request = kst::pairing::pair_read_request_frame(stream);
    EXPECT_TRUE(request.ok());
    return {conn, request.ok() ? *request : kst::pairing::PairRequest{}};
  }
  static std::string text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
};

TEST_F(PairDialFixture, AcceptedRequestPairsWithTheCodeShownAfterTheHello) {
  auto session = DialSession::start(env, platform::linux_thread_launcher(), dial);
  ASSERT_TRUE(session.ok());
  auto [conn, request] = take_request();
  EXPECT_EQ(request.joiner_name, "Laptop");
  // The completion callback refers to this promise by reference, so the test must wait for the
  // approver's result before it leaves the scope.
  std::promise<Result<kst::pairing::ApproverResult>> approver;
  AcceptRequest accept{
      conn, request, [&]() -> Result<ApproverVault> { return vault; },
      [&](Result<kst::pairing::ApproverResult> r, const ApproverVault&) { approver.set_value(std::move(r)); }};
  auto started = pair_accept_start(threads, registry, std::move(accept));
  ASSERT_TRUE(started.ok()) << started.error().message();
  ASSERT_EQ(started->seen, AcceptSeen::kShown);
  ASSERT_TRUE((*session)->submit_code(text(started->code)));
  auto outcome = (*session)->wait_outcome(20s);
  // An empty outcome means that nothing was decided within 20 s, which is different from a decided
  // failure. The message tells the two apart.
  ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().message() : "no outcome");
  EXPECT_TRUE((*outcome)->vault_key == vault.vault_key);
  // The joiner's outcome says nothing about whether the approver has finished, so its result is
  // waited for separately.
  auto a = approver.get_future().get();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->mesh_b, std::optional<std::string>("9f8e7d6c"));
  EXPECT_TRUE(log->contains("approver attempt start dir=inbound"));
  EXPECT_TRUE(log->contains("joiner paired"));
  // The fixture sets no label, so the log line falls back to "the other computer". With a label
  // the line uses that name, as the refusal case below shows.
  EXPECT_TRUE(log->contains("pair: request accepted by the other computer"));
}

TEST_F(PairDialFixture, TheShowWindowStartsAfterTheVaultIsReady) {
  auto session = DialSession::start(env, platform::linux_thread_launcher(), dial);
  ASSERT_TRUE(session.ok());
  auto [conn, request] = take_request();
  // A repair that takes longer than the whole window must not make the accept stale.
  AcceptRequest accept{conn,
                       request,
                       [&]() -> Result<ApproverVault> {
                         std::this_thread::sleep_for(1200ms);  // the slow shared-location read being modelled
                         return vault;
                       },
                       {},
                       1s};
  // The window is 1 s and the vault takes 1.2 s to supply. Counted from this call, the window
  // would be over 200 ms before the vault was ready, and the result could not be kShown.
  auto started = pair_accept_start(threads, registry, std::move(accept));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->seen, AcceptSeen::kShown);
  (*session)->cancel();
}

TEST_F(PairDialFixture, RefusedWrongCodeAndCancelledDials) {
  {
    // The label is set on a copy, so the later blocks still dial without one.
    DialRequest named = dial;
    named.label = "Desk";
    auto session = DialSession::start(env, platform::linux_thread_launcher(), named);
    auto [conn, request] = take_request();
    PairTcpStream stream(conn);
    // False is the refusal. The test writes the frame directly, so no code is created and the
    // joiner ends without one being typed.
    ASSERT_TRUE(kst::pairing::pair_write_accepted(stream, false).ok());
    auto outcome = (*session)->wait_outcome(20s);
    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_EQ(dial_code(outcome->error()), CoreErrorCode::kLanProtocol);
    EXPECT_NE(outcome->error().message().find("the other device refused the pairing request"), std::string::npos);
    EXPECT_TRUE(log->contains("pair: request refused by Desk: ")) << "said with the name the page gave";
  }
  {
    auto session = DialSession::start(env, platform::linux_thread_launcher(), dial);
    auto [conn, request] = take_request();
    std::promise<Result<kst::pairing::ApproverResult>> approver;
    auto started = pair_accept_start(
        threads, registry,
        {conn, request, [&]() -> Result<ApproverVault> { return vault; },
         [&](Result<kst::pairing::ApproverResult> r, const ApproverVault&) { approver.set_value(std::move(r)); }});
    ASSERT_TRUE(started.ok() && started->seen == AcceptSeen::kShown);
    // The typed code must be wrong whatever was generated: if the real one happens to be
    // 0000-0000, then 1111-1111 is sent, otherwise 0000-0000.
    ASSERT_TRUE((*session)->submit_code(text(started->code) == "0000-0000" ? "1111-1111" : "0000-0000"));
    auto a = approver.get_future().get();
    const CoreError* c = as_core_error(a.error());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->code, CoreErrorCode::kPairingCodeMismatch);
    // The number is the count of tries left: five are allowed, so the first wrong code leaves 4.
    EXPECT_EQ(c->num, 4u);
    auto outcome = (*session)->wait_outcome(20s);
    EXPECT_TRUE(outcome && !outcome->ok());
  }
  {
    // Cancelled while it waits for the vault device's answer: ends with a socket error.
    auto session = DialSession::start(env, platform::linux_thread_launcher(), dial);
    // Reading the request first proves that the dial has connected and sent it, so the cancel
    // below lands on the wait for an answer and not on the connect.
    auto [conn, request] = take_request();
    (*session)->cancel();
    auto outcome = (*session)->wait_outcome(20s);
    ASSERT_TRUE(outcome && !outcome->ok());
    // Once the session has ended, a typed code is turned down with false.
    EXPECT_FALSE((*session)->submit_code("1234-5678"));
  }
}

TEST_F(PairDialFixture, NoCodeTypedInTime) {
  // This must be set before start. No code is submitted in this test, so the 50 ms run out on the
  // joiner's side although the approver has accepted.
  dial.code_wait = 50ms;
  auto session = DialSession::start(env, platform::linux_thread_launcher(), dial);
  auto [conn, request] = take_request();
  auto started =
      pair_accept_start(threads, registry, {conn, request, [&]() -> Result<ApproverVault> { return vault; }, {}});
  ASSERT_TRUE(started.ok());
  auto outcome = (*session)->wait_outcome(20s);
  ASSERT_TRUE(outcome && !outcome->ok());
  EXPECT_NE(outcome->error().message().find("timed out waiting for the pairing code to be typed"), std::string::npos);
  // The category is LanProtocol, the same as for a refusal, yet the closing line says "timed out".
  // The category alone therefore cannot decide how the dial ended.
  EXPECT_TRUE(log->contains("joiner code not typed category=LanProtocol"));
  EXPECT_TRUE(log->contains("pair: request timed out for the other computer: "));
  EXPECT_TRUE(log->contains("timed out waiting for the pairing code to be typed"));
}

// The dial's last line: accepted, timed out, or refused, with the error's text as it is.
TEST(PairDialOutcomeLine, AcceptedTimedOutOrRefused) {
  EXPECT_EQ(dial_outcome_line(DialEnd::kAccepted, kst::pairing::JoinerResult{}, "Desk"),
            "pair: request accepted by Desk");
  EXPECT_EQ(dial_outcome_line(DialEnd::kTimedOut, Error("Timed out waiting for the pairing code to be typed"), "Desk"),
            "pair: request timed out for Desk: Timed out waiting for the pairing code to be typed");
  // Context goes in front of the error's own text, so "connection reset" is read after "reading
  // the reply".
  EXPECT_EQ(dial_outcome_line(DialEnd::kRefused, Error("connection reset").context("reading the reply"),
                              "the other computer"),
            "pair: request refused by the other computer: reading the reply: connection reset");
}

// How a dial ended is decided on the failure's kind, never on its words: a socket's time-out
// (which Linux reports as "would block") is one though its text never says so, and a refusal
// that happens to speak of time is none.
TEST(PairDialOutcomeLine, TheEndIsTheFailuresKindNotItsText) {
  const auto io = [](IoKind kind, std::string text) { return core_error(CoreError::from_io(io_failure(kind, text))); };
  struct Case {
    const char* what;
    Result<kst::pairing::JoinerResult> outcome;
    // Tells that the wait for the code ran out. The "no code typed" and "words of time" rows both
    // carry a lan_protocol error, and only this flag makes the first kTimedOut and leaves the
    // second kRefused.
    bool no_code;
    DialEnd want;
  };
  const Case cases[] = {
      {"accepted", kst::pairing::JoinerResult{}, false, DialEnd::kAccepted},
      {"no code typed", core_error(CoreError::lan_protocol("timed out waiting for the pairing code to be typed")), true,
       DialEnd::kTimedOut},
      {"read time-out", io(IoKind::kWouldBlock, "Resource temporarily unavailable"), false, DialEnd::kTimedOut},
      {"connect time-out", io(IoKind::kTimedOut, "no address for peer answered"), false, DialEnd::kTimedOut},
      {"reset", io(IoKind::kConnectionReset, "connection reset"), false, DialEnd::kRefused},
      {"words of time", core_error(CoreError::lan_protocol("the other device refused at this time")), false,
       DialEnd::kRefused},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name says which one failed.
  for (const auto& c : cases) EXPECT_EQ(dial_end_of(c.outcome, c.no_code), c.want) << c.what;
}

}  // namespace
}  // namespace kst::desktop::pairing
