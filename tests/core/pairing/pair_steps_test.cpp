/*
 * Drives both roles of the pairing exchange over a connected socket pair, the approver on the
 * test's thread and the joiner on a second one, because each side blocks on the other's frames.
 * The approver sends a hello, the joiner replies, the approver checks the reply and asks its gate
 * before it delivers the vault key, and from version 6 the joiner acknowledges. The tests check
 * the results on both ends and the log lines. A side that gives up has to close its end, or the
 * other may go on waiting for a frame.
 */
#include "core/pairing/pair_steps.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/socket_pair_stream.hpp"

namespace kst::pairing {
namespace {

using std::chrono::milliseconds;

// An error that is no CoreError maps to kApi, a code that no test here expects, so it shows up as
// a mismatch.
CoreErrorCode code_of(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c ? c->code : CoreErrorCode::kApi;
}

// Once the acknowledgement wait is armed, reads answer at once as if it had run out; the armed
// time-out is kept for the test to read. This keeps the test free of real waiting.
class InstantTimeoutStream final : public PairStream {
 public:
  // Holds a reference, so the wrapped stream has to outlive this one.
  explicit InstantTimeoutStream(PairStream& inner) : inner_(inner) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    // EAGAIN is what a socket read reports when its receive time-out runs out. Reads before the
    // arming, such as the joiner's reply, still go to the real socket.
    if (armed_) return core_error(CoreError::from_errno(EAGAIN));
    return inner_.read_some(out);
  }
  Status write_all(ByteView data) override { return inner_.write_all(data); }
  Status set_read_timeout(std::optional<milliseconds> timeout) override {
    // Stored but not passed on to the inner stream, so the socket itself never gets a time-out.
    armed_ = timeout;
    return {};
  }
  std::optional<milliseconds> armed_;

 private:
  PairStream& inner_;
};

// Gives each test its own memory log, two identities with different device keys and a connected
// pair of streams. The log sink is global, so the previous one is kept in SetUp and put back in
// TearDown. Log lines pile up over all cases of a test.
struct StepsTest : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  PairSelf approver{{}, "Desk", "0a1b2c3d"};
  PairSelf joiner{{}, "Laptop", "9f8e7d6c"};
  crypto::Key32 vault_key;
  std::unique_ptr<test::SocketPairStream> a_end, b_end;

  void SetUp() override {
    previous = set_log_sink(log);
    approver.offered = kPairVersionMin;  // speaks no more than each case chooses: no downgrade
    approver.device_key.fill(0xA1);
    joiner.device_key.fill(0xB2);
    vault_key.bytes[7] = 7;
    std::tie(a_end, b_end) = test::socket_pair_streams();
  }
  void TearDown() override { set_log_sink(previous); }

  bool logged(std::string_view needle) const { return log->contains(needle); }

  // A gate that always allows delivery and reports a fixed time left on the code. The approver
  // derives its acknowledgement wait from that value.
  static DeliveryGate gate(std::chrono::nanoseconds left) {
    return [left]() -> Result<std::chrono::nanoseconds> { return left; };
  }
};

TEST_F(StepsTest, FullExchangeOverASocketAtEveryVersion) {
  for (std::uint32_t v : {3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    std::tie(a_end, b_end) = test::socket_pair_streams();
    // Starts as an error, so a joiner that never gets to its end cannot pass for a success. The
    // thread writes it and the test reads it after join().
    Result<JoinerResult> joined = Error("not run");
    std::thread joiner_side([&] {
      auto hello = pair_joiner_receive_hello(*b_end, "join01", kPairVersionMax);
      if (!hello.ok()) {
        joined = std::move(hello).error();
        return;
      }
      joined = pair_joiner_finish(*b_end, "join01", *hello, "1234 5678", joiner);
    });
    // The two sides type the code with different separators, a hyphen here and a space at the
    // joiner, and must still agree.
    auto pending = pair_approver_send_hello(*a_end, "appr01", v, "1234-5678", approver);
    ASSERT_TRUE(pending.ok());
    auto approved = pair_approver_finish(*a_end, "appr01", std::move(pending).value(), crypto::key_view(vault_key),
                                         "vault-7", gate(std::chrono::seconds(100)));
    joiner_side.join();
    ASSERT_TRUE(approved.ok()) << v << " " << approved.error().to_string();
    ASSERT_TRUE(joined.ok()) << v << " " << joined.error().to_string();
    EXPECT_EQ(approved->name_b, "Laptop");
    EXPECT_EQ(approved->id_b, joiner.device_key);
    // Mesh ids are exchanged from version 4 on; at version 3 both sides must report none.
    EXPECT_EQ(approved->mesh_b.has_value(), v >= 4);
    EXPECT_EQ(joined->vault_id, "vault-7");
    EXPECT_EQ(joined->vault_key, vault_key);
    EXPECT_EQ(joined->name_a, "Desk");
    EXPECT_EQ(joined->mesh_a, v >= 4 ? std::optional<std::string>("0a1b2c3d") : std::nullopt);
    EXPECT_TRUE(logged(fmt::format("pair[appr01] approver hello sent v={}", v)));
    // The peer's name is logged by its length alone, 4 for "Desk".
    EXPECT_TRUE(logged(fmt::format("pair[join01] joiner hello accepted v={} offered={} peer_mesh={} peer_name_len=4", v,
                                   kPairVersionMax, v >= 4 ? "0a1b2c3d" : "none")));
    EXPECT_TRUE(logged(fmt::format("ack_expected={} code_left_s=100", v >= 6)));
    EXPECT_EQ(logged("pair[appr01] approver ack verified"), v >= 6) << v;
    EXPECT_EQ(logged("pair[join01] joiner ack sent"), v >= 6) << v;
  }
  // No line may contain the first digits of the code, and every line has to start with the pair[
  // prefix that carries the attempt's label.
  for (const auto& line : log->lines()) {
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("pair[", 0), 0u) << line;
  }
}

// The joiner's offer travels unauthenticated in its announcement or request; a host in the middle
// that rewrites it talks the approver down, and both sides then end with the sentence instead of
// pairing at the older version. Honest offers, a typed address (no offer told) and the peers of
// the builds before (at most 8 or 9 on either side) still pair.
TEST_F(StepsTest, AnOfferRewrittenOnTheWayEndsBothSidesWithTheSentence) {
  // joiner_offers is what the joiner really speaks and approver_told what reached the approver. A
  // row pairs when the two agree or nothing was told; when they differ, both sides must refuse.
  struct Case {
    const char* what;
    std::uint32_t joiner_offers;
    std::optional<std::uint32_t> approver_told;
    bool pairs;
    std::uint32_t approver_speaks = kPairVersionMax;  // the newest its build has
  };
  const Case cases[] = {
      {"both of this build", kPairVersionMax, kPairVersionMax, true},
      {"a joiner that offers 7", 7, 7, true},
      {"a joiner that offers 8", 8, 8, true},
      {"a joiner of the build before", 9, 9, true},
      {"an approver that speaks 8", kPairVersionMax, kPairVersionMax, true, 8},
      {"an approver of the build before", kPairVersionMax, kPairVersionMax, true, 9},
      {"a typed address", kPairVersionMax, std::nullopt, true},
      {"the offer rewritten to 3", kPairVersionMax, 3, false},
      {"the offer rewritten to 8", kPairVersionMax, 8, false},
      {"the offer rewritten to 9", kPairVersionMax, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::tie(a_end, b_end) = test::socket_pair_streams();
    PairSelf self = approver;
    // offered tells the joiner how far the approver could go, so speaking 8 because the approver
    // knows no more is no downgrade. An approver at the newest version leaves it at 0. The typed
    // address replaces the value two lines down, so that line has to come after this one.
    self.offered = c.approver_speaks == kPairVersionMax ? 0 : c.approver_speaks;
    self.joiner_offer = c.approver_told;
    if (!c.approver_told) self.offered = kPairVersionTypedAddress;
    // The approver's own ceiling is applied after the choice: one that speaks 8 ends at 8 or below
    // even when the joiner offers more.
    const std::uint32_t v = std::min(pair_choose_version(self.mesh_id, c.approver_told), c.approver_speaks);
    Result<JoinerResult> joined = Error("not run");
    std::thread joiner_side([&] {
      auto hello = pair_joiner_receive_hello(*b_end, "joinD", c.joiner_offers);
      if (!hello.ok()) {
        joined = std::move(hello).error();
        return;
      }
      joined = pair_joiner_finish(*b_end, "joinD", *hello, "1234 5678", joiner);
      // Closing wakes an approver that is still waiting for a frame. The approver does the same
      // below before join(), since a joiner left blocked in a read would keep join() from
      // returning.
      if (!joined.ok()) b_end->close();
    });
    auto pending = pair_approver_send_hello(*a_end, "apprD", v, "1234-5678", self);
    ASSERT_TRUE(pending.ok());
    auto approved = pair_approver_finish(*a_end, "apprD", std::move(pending).value(), crypto::key_view(vault_key),
                                         "vault-7", gate(std::chrono::seconds(100)));
    if (!approved.ok()) a_end->close();
    joiner_side.join();
    EXPECT_EQ(approved.ok(), c.pairs) << (approved.ok() ? "" : approved.error().to_string());
    EXPECT_EQ(joined.ok(), c.pairs) << (joined.ok() ? "" : joined.error().to_string());
    if (c.pairs) continue;
    EXPECT_TRUE(pair_error_is_downgrade(approved.error())) << approved.error().to_string();
    EXPECT_TRUE(pair_error_is_downgrade(joined.error())) << joined.error().to_string();
    EXPECT_TRUE(logged(fmt::format("pair[joinD] joiner refused a downgrade v={} offered={}", v, kPairVersionMax)));
  }
}

// From version 9 the join request is bound: each side tells the other the request as it wrote or
// read it. The same request, or none on either side (the approver dialled), pairs; a request
// rewritten on its way, or one that only one side knows of, ends both sides with the sentence
// before any tag is checked, so the code keeps its tries. Below 9 the request counts for nothing.
TEST_F(StepsTest, AJoinRequestRewrittenOnTheWayEndsBothSidesWithTheSentence) {
  PairRequest sent{std::string(kPairRequestTag), kPairVersionMax, "Laptop", "9f8e7d6c", "ab12 cd34 ef56 7890"};
  PairRequest renamed = sent;
  // Each altered copy differs from the sent request in one field, which must be enough to change
  // the digest.
  renamed.joiner_name = "desk X";
  PairRequest other_id = sent;
  other_id.joiner_mesh_id = "0badf00d";
  const auto digest = [](const PairRequest& r) { return pair_request_digest(as_bytes(pair_request_serialize(r))); };
  struct Case {
    const char* what;
    std::uint32_t version;
    std::optional<crypto::Bytes32> joiner_sent, approver_read;
    bool pairs;
  };
  const Case cases[] = {
      {"the request as it was sent", 9, digest(sent), digest(sent), true},
      {"no request (the approver dialled)", 9, std::nullopt, std::nullopt, true},
      {"the name rewritten", 9, digest(sent), digest(renamed), false},
      {"the mesh id rewritten", 9, digest(sent), digest(other_id), false},
      {"a request the joiner never sent", 9, std::nullopt, digest(sent), false},
      {"a request the approver never read", 9, digest(sent), std::nullopt, false},
      {"the name rewritten, spoken at 8", 8, digest(sent), digest(renamed), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::tie(a_end, b_end) = test::socket_pair_streams();
    PairSelf a = approver;
    // Names the case's version as the approver's ceiling, so that speaking 8 or 9 is not refused
    // as a downgrade and the request digest alone decides the outcome.
    a.offered = c.version;
    a.request = c.approver_read;
    PairSelf b = joiner;
    b.request = c.joiner_sent;
    Result<JoinerResult> joined = Error("not run");
    std::thread joiner_side([&] {
      auto hello = pair_joiner_receive_hello(*b_end, "joinR", kPairVersionMax);
      if (!hello.ok()) {
        joined = std::move(hello).error();
        return;
      }
      joined = pair_joiner_finish(*b_end, "joinR", *hello, "1234 5678", b);
      if (!joined.ok()) b_end->close();
    });
    auto pending = pair_approver_send_hello(*a_end, "apprR", c.version, "1234-5678", a);
    ASSERT_TRUE(pending.ok());
    auto approved = pair_approver_finish(*a_end, "apprR", std::move(pending).value(), crypto::key_view(vault_key),
                                         "vault-7", gate(std::chrono::seconds(100)));
    if (!approved.ok()) a_end->close();
    joiner_side.join();
    EXPECT_EQ(approved.ok(), c.pairs) << (approved.ok() ? "" : approved.error().to_string());
    EXPECT_EQ(joined.ok(), c.pairs) << (joined.ok() ? "" : joined.error().to_string());
    if (c.pairs) continue;
    EXPECT_TRUE(pair_error_is_downgrade(approved.error())) << approved.error().to_string();
    EXPECT_TRUE(pair_error_is_downgrade(joined.error())) << joined.error().to_string();
  }
  EXPECT_TRUE(logged("pair[joinR] joiner refused a rewritten request v=9"));
  // A mismatch reported as a failed confirmation would look like a mistyped code and use up one of
  // its tries. The log covers all the cases above.
  EXPECT_FALSE(logged("category=PairingConfirmFailed")) << "no rewrite counts as a wrong code";
}

// The approver notices the wrong code first, from the joiner's reply, and stops before it delivers
// anything. The joiner gets no reason: it waits for a delivery and sees the connection end, hence
// kIo on its side.
TEST_F(StepsTest, WrongCodeEndsBothSides) {
  Result<JoinerResult> joined = Error("not run");
  std::thread joiner_side([&] {
    auto hello = pair_joiner_receive_hello(*b_end, "join02", kPairVersionMax);
    // A failed ASSERT in here leaves the lambda and not the test; joined then keeps its starting
    // error.
    ASSERT_TRUE(hello.ok());
    joined = pair_joiner_finish(*b_end, "join02", *hello, "1234-0000", joiner);
  });
  auto pending = pair_approver_send_hello(*a_end, "appr02", 7, "1234-5678", approver);
  ASSERT_TRUE(pending.ok());
  auto approved = pair_approver_finish(*a_end, "appr02", std::move(pending).value(), crypto::key_view(vault_key), "v",
                                       gate(std::chrono::seconds(100)));
  a_end->close();
  joiner_side.join();
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(code_of(approved.error()), CoreErrorCode::kPairingConfirmFailed);
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(code_of(joined.error()), CoreErrorCode::kIo);
  EXPECT_TRUE(logged("pair[appr02] approver reply refused category=PairingConfirmFailed"));
  EXPECT_TRUE(logged("pair[join02] joiner delivery not received category=Io"));
}

// A joiner that opens the delivery but never acknowledges it.
struct SilentJoiner {
  std::thread thread;
  // Walks through the joiner's steps one by one in place of pair_joiner_finish, which would send
  // the acknowledgement. The identity is copied into the thread, while the stream is held by
  // reference and must outlive it.
  SilentJoiner(PairStream& stream, const PairSelf& self) {
    thread = std::thread([&stream, self] {
      auto hello = pair_joiner_receive_hello(stream, "join03", kPairVersionMax);
      if (!hello.ok()) return;
      auto responded = pair_joiner_respond(*hello, "1234-5678", self);
      if (!responded.ok() || !pair_write_reply_b_frame(stream, responded->reply).ok()) return;
      auto deliver = pair_read_deliver_a_frame(stream);
      if (deliver.ok()) (void)pair_joiner_open_delivery(std::move(responded->pending), *deliver);
      (void)pair_read_frame(stream, 16);  // holds the connection open until the approver leaves
    });
  }
  // Blocks until the thread's last read ends, so the approver's end has to be closed before this
  // object goes out of scope.
  ~SilentJoiner() { thread.join(); }
};

TEST_F(StepsTest, MissingAcknowledgementIsUnconfirmedWithinThreeSeconds) {
  // The wait is the time left on the code, at most 3000 ms and at least 1 ms. 1200 ms is taken as
  // it is, while 500 µs would round down to 0 and is raised to 1. On a POSIX socket a receive
  // time-out of zero means no limit, so 0 must not be armed.
  struct Case {
    std::chrono::nanoseconds code_left;
    milliseconds armed;
  } cases[] = {
      {std::chrono::seconds(100), milliseconds(3000)},
      {milliseconds(1200), milliseconds(1200)},
      {std::chrono::microseconds(500), milliseconds(1)},
      {std::chrono::nanoseconds(0), milliseconds(1)},
  };
  for (const auto& c : cases) {
    std::tie(a_end, b_end) = test::socket_pair_streams();
    InstantTimeoutStream approver_stream(*a_end);
    {
      SilentJoiner silent(*b_end, joiner);
      auto pending = pair_approver_send_hello(approver_stream, "appr03", 6, "1234-5678", approver);
      ASSERT_TRUE(pending.ok());
      auto approved = pair_approver_finish(approver_stream, "appr03", std::move(pending).value(),
                                           crypto::key_view(vault_key), "v", gate(c.code_left));
      a_end->close();
      ASSERT_FALSE(approved.ok());
      // The key has already gone out by now, so the approver can neither report success nor claim
      // that the joiner has nothing.
      EXPECT_EQ(code_of(approved.error()), CoreErrorCode::kPairingUnconfirmed);
      EXPECT_EQ(approver_stream.armed_, c.armed);
    }
    EXPECT_TRUE(logged(
        fmt::format("pair[appr03] approver ack not received category=PairingUnconfirmed wait_ms={}", c.armed.count())));
  }
  // The same on the real socket, with a short code time left so the wait is brief.
  std::tie(a_end, b_end) = test::socket_pair_streams();
  SilentJoiner silent(*b_end, joiner);
  auto pending = pair_approver_send_hello(*a_end, "appr04", 7, "1234-5678", approver);
  ASSERT_TRUE(pending.ok());
  // Here the socket's own time-out has to fire, after about 20 ms.
  auto approved = pair_approver_finish(*a_end, "appr04", std::move(pending).value(), crypto::key_view(vault_key), "v",
                                       gate(milliseconds(20)));
  a_end->close();
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(code_of(approved.error()), CoreErrorCode::kPairingUnconfirmed);
}

TEST_F(StepsTest, AStoppedDeliverySendsNoKey) {
  Result<JoinerResult> joined = Error("not run");
  std::thread joiner_side([&] {
    auto hello = pair_joiner_receive_hello(*b_end, "join05", kPairVersionMax);
    ASSERT_TRUE(hello.ok());
    joined = pair_joiner_finish(*b_end, "join05", *hello, "1234-5678", joiner);
  });
  auto pending = pair_approver_send_hello(*a_end, "appr05", 6, "1234-5678", approver);
  ASSERT_TRUE(pending.ok());
  // An error from the gate stops the exchange before the key is sent and comes back to the caller
  // unchanged. The joiner's kIo below shows that no delivery reached it.
  const DeliveryGate expired = []() -> Result<std::chrono::nanoseconds> {
    return core_error(CoreError::plain(CoreErrorCode::kPairingExpired));
  };
  auto approved =
      pair_approver_finish(*a_end, "appr05", std::move(pending).value(), crypto::key_view(vault_key), "v", expired);
  a_end->close();
  joiner_side.join();
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(code_of(approved.error()), CoreErrorCode::kPairingExpired);
  EXPECT_TRUE(logged("pair[appr05] approver delivery stopped category=PairingExpired"));
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(code_of(joined.error()), CoreErrorCode::kIo);
}

TEST_F(StepsTest, BadFramesAreNamedByCategory) {
  // No thread is needed, since the socket buffers this short frame until it is read.
  ASSERT_TRUE(pair_write_frame(*a_end, as_bytes("not json")).ok());
  auto hello = pair_joiner_receive_hello(*b_end, "join06", kPairVersionMax);
  ASSERT_FALSE(hello.ok());
  EXPECT_TRUE(logged("pair[join06] joiner hello not received category=Json"));

  // A hello at a version the joiner does not offer.
  auto pending = pair_approver_send_hello(*a_end, "appr06", 7, "1234-5678", approver);
  ASSERT_TRUE(pending.ok());
  // Reads on from the same socket: the bad frame was consumed whole, so the hello starts at a
  // frame boundary.
  auto refused = pair_joiner_receive_hello(*b_end, "join07", 6);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(code_of(refused.error()), CoreErrorCode::kUnsupportedVersion);
  EXPECT_TRUE(logged("pair[join07] joiner hello refused category=UnsupportedVersion"));

  // An acknowledgement whose tag belongs to another exchange.
  std::tie(a_end, b_end) = test::socket_pair_streams();
  std::thread joiner_side([&] {
    auto h = pair_joiner_receive_hello(*b_end, "join08", kPairVersionMax);
    ASSERT_TRUE(h.ok());
    auto responded = pair_joiner_respond(*h, "1234-5678", joiner);
    ASSERT_TRUE(responded.ok());
    ASSERT_TRUE(pair_write_reply_b_frame(*b_end, responded->reply).ok());
    ASSERT_TRUE(pair_read_deliver_a_frame(*b_end).ok());
    // 43 characters and one = have the length of 32 bytes in base64, so the tag has the usual size
    // and is refused for its value.
    ASSERT_TRUE(pair_write_adopted_b_frame(*b_end, AdoptedB{std::string(43, 'A') + "="}).ok());
  });
  auto p2 = pair_approver_send_hello(*a_end, "appr08", 6, "1234-5678", approver);
  ASSERT_TRUE(p2.ok());
  auto approved = pair_approver_finish(*a_end, "appr08", std::move(p2).value(), crypto::key_view(vault_key), "v",
                                       gate(std::chrono::seconds(5)));
  joiner_side.join();
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(code_of(approved.error()), CoreErrorCode::kPairingUnconfirmed);
  // A wrong tag gives the same code as a missing one, but the log says "refused" instead of "not
  // received". The code has 5 s left, so the wait is held at 3000 ms.
  EXPECT_TRUE(logged("pair[appr08] approver ack refused category=PairingUnconfirmed wait_ms=3000"));
}

}  // namespace
}  // namespace kst::pairing
