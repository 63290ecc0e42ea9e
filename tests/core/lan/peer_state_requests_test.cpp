// The request kinds that carry a member's state other than clips, served as their owners register
// them: "mode", "usage", "displays", "control_grant" and "pair_seen".

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/json/record.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/input_sharing.hpp"
#include "core/lan/joiner_sightings.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/lan/single_requests.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

// The current time for the manual clock and the payloads, in milliseconds; tests write their times
// as offsets from it.
constexpr std::int64_t kStateNow = 1'800'000'000'000;
// The scripted peer's id. It is the id in the server's session hello, so log lines and handed
// events carry it.
constexpr std::string_view kMemberId = "c1c1c1c1";

// Where the served kinds hand what they took.
struct StateIntake {
  ModeIntake mode;
  UsageRowsSink usage;
  JoinerSeenSink joiner_seen;
};

// The five kinds on one set of handlers, each over the core server its owner registers.
Status state_handlers_add(RequestHandlers& handlers, mesh::MeshState& mesh, const StateIntake& in) {
  // The handlers hold references to mesh and in, so both must outlive every request served through
  // them.
  KST_TRY_STATUS(handlers.add("mode", [&mesh, &in](Session& s) { return lan_serve_mode(s, mesh, in.mode); }));
  KST_TRY_STATUS(handlers.add("usage", [&in](Session& s) { return lan_serve_usage(s, in.usage); }));
  // This kind and "control_grant" have no sink in the intake, so tests judge them by the answer
  // and the log.
  KST_TRY_STATUS(handlers.add("displays", [](Session& s) { return lan_serve_displays(s); }));
  KST_TRY_STATUS(handlers.add("control_grant", [](Session& s) { return lan_serve_control_grant(s); }));
  return handlers.add("pair_seen", [&mesh, &in](Session& s) { return lan_serve_pair_seen(s, mesh, in.joiner_seen); });
}

// A server mesh with the state handlers, and a peer scripted frame by frame on the other end.
struct StatePeerRun {
  StatePeerRun() {
    mesh::mesh_set_trust(mesh, kMemberId, true);
    // The callbacks capture this, so the object must not be moved or copied once built. mode_time
    // is read when the server asks, which lets a test set it after construction.
    intake.mode.mode_time = [this] { return mode_time; };
    intake.mode.hand = [this](PeerModeEvent e) { handed.push_back(std::move(e)); };
    // The rows arrive as a view, so they are copied into a string that can be checked after the
    // request has ended.
    intake.usage = [this](std::string_view peer, ByteView rows) { usage.emplace_back(peer, to_string(rows)); };
    intake.joiner_seen = [this](mesh::JoinerSeen s) { seen.push_back(std::move(s)); };
  }
  // Runs the server on one connection while `script` speaks for the peer.
  void run(std::string_view op, const std::function<void(Session&)>& script) {
    auto p = test::stream_pair();
    RequestHandlers handlers;
    // An ASSERT may return here because the server thread has not been started yet.
    ASSERT_TRUE(state_handlers_add(handlers, mesh, intake).ok());
    std::thread srv([&] {
      Session s(*p.b, PeerHello{std::string(kMemberId), "Laptop", version, std::nullopt}, std::nullopt);
      lan_dispatch_request(s, handlers);
      p.b->shutdown();
    });
    Session s(*p.a, PeerHello{"5e5e5e5e", "s", version, std::nullopt}, std::nullopt);
    // The dispatcher chooses the handler by this first frame, so a script sends only the frames
    // that belong to the kind itself.
    ASSERT_TRUE(write_op_frame(s, op).ok());
    script(s);
    // Closing the peer's end releases a server that still waits for bytes, such as the body of a
    // frame announced by its length alone. Without it the join could hang.
    p.a->shutdown();
    // The vectors filled by the callbacks are complete and free to read from here on.
    srv.join();
  }
  // The answer frame, or none when the server closed without one.
  static std::optional<Bytes> answer(Session& s) {
    // An empty frame comes back as a value of zero bytes, while a closed connection gives no
    // value. Tests rely on this difference.
    auto f = s.receive(kFrameMax);
    if (!f.ok()) return std::nullopt;
    return std::move(*f);
  }

  std::uint32_t version = mesh::kDeviceKeyVersion;
  ManualClock clock{kStateNow};
  mesh::MeshState mesh{clock, {}, "5e5e5e5e"};
  StateIntake intake;
  // The time the server is told its current mode has. The default 0 makes an event with a positive
  // time count as newer.
  std::uint64_t mode_time = 0;
  std::vector<PeerModeEvent> handed;
  std::vector<std::pair<std::string, std::string>> usage;
  std::vector<mesh::JoinerSeen> seen;
};

// An empty webdav argument leaves the field unset instead of sending an empty text.
std::string mode_json(std::string_view mode, std::uint64_t ts, std::string_view webdav = {}) {
  return *mode_event_serialize(
      ModeEvent{std::string(mode), ts, webdav.empty() ? std::nullopt : std::optional<std::string>(webdav)});
}

TEST(LanStateMode, TheServerAnswersWithItsModeOrAnEmptyFrame) {
  // Four milliseconds older than the peer's event, which shows that the server answers with its
  // own mode even when the peer's is newer.
  const ModeEvent ours{"webdav", static_cast<std::uint64_t>(kStateNow - 5), "c2VhbGVk"};
  for (const bool has_mode : {false, true}) {
    SCOPED_TRACE(has_mode ? "a mode in force" : "no mode yet");
    StatePeerRun r;
    // Sets the mode the answer is taken from. r.mode_time stays 0, so the peer's event is handed
    // on in both rounds.
    if (has_mode) mesh::mesh_mode_apply(r.mesh, ours);
    std::optional<Bytes> reply;
    r.run("mode", [&](Session& s) {
      // An ASSERT in the script leaves only the lambda; run still closes the stream and joins the
      // server thread.
      ASSERT_TRUE(s.send(as_bytes(mode_json("lan_only", kStateNow - 1))).ok());
      reply = StatePeerRun::answer(s);
    });
    ASSERT_EQ(r.handed.size(), 1u);
    EXPECT_EQ(r.handed[0], (PeerModeEvent{"c1c1c1c1", "Laptop", {"lan_only", kStateNow - 1, std::nullopt}}));
    // A frame must arrive in both rounds; without a mode it is empty rather than absent.
    ASSERT_TRUE(reply);
    EXPECT_EQ(to_string(*reply), has_mode ? *mode_event_serialize(ours) : "");
  }
}

TEST(LanStateMode, OnlyValidNewerEventsOfBelievedMembersAreHandedOn) {
  struct Case {
    const char* what;
    std::string payload;
    std::uint64_t mode_time;
    bool trusted;
    const char* line;  // nullptr: handed on, "": dropped without a line
  };
  // An unsigned copy, as the payload and mode times are std::uint64_t.
  const std::uint64_t now = kStateNow;
  // The later cases each depart from "fresh" in one respect. In "not newer" the event and the mode
  // in force both have the time now - 1, so a tie counts as not newer. "A day ahead" lies
  // 86'400'000 ms past the server's clock.
  const std::vector<Case> cases = {
      {"fresh", mode_json("folder", now - 1), 0, true, nullptr},
      {"ts 0", mode_json("folder", 0), 0, true, "lan: mode event from c1c1c1c1 failed validation; dropped"},
      {"a day ahead", mode_json("folder", now + 86'400'000), 0, true,
       "lan: mode event from c1c1c1c1 failed validation; dropped"},
      {"unknown mode", mode_json("cloud", now - 1), 0, true,
       "lan: mode event from c1c1c1c1 failed validation; dropped"},
      {"webdav text on folder", mode_json("folder", now - 1, "c2VhbGVk"), 0, true,
       "lan: mode event from c1c1c1c1 failed validation; dropped"},
      {"not an event", R"({"mode":1})", 0, true, "lan: mode payload from c1c1c1c1 was not a valid event; dropped"},
      {"not newer", mode_json("folder", now - 1), now - 1, true, ""},
      {"not a member", mode_json("folder", now - 1), 0, false,
       "lan: mode event from c1c1c1c1 not believed: not a trusted member; dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<MemoryLogSink>();
    auto previous = set_log_sink(log);
    StatePeerRun r;
    // Has to be set before run, since the server asks for it while serving the request.
    r.mode_time = c.mode_time;
    // Takes back the trust that the constructor granted.
    if (!c.trusted) mesh::mesh_set_trust(r.mesh, kMemberId, false);
    // The script waits for the answer or the close, so the peer does not shut the stream while the
    // server is still replying.
    r.run("mode", [&](Session& s) {
      ASSERT_TRUE(s.send(as_bytes(c.payload)).ok());
      (void)StatePeerRun::answer(s);
    });
    set_log_sink(previous);
    EXPECT_EQ(r.handed.size(), c.line == nullptr ? 1u : 0u);
    if (c.line != nullptr && *c.line != '\0') {
      EXPECT_TRUE(log->contains(c.line)) << c.line;
    }
  }
}

TEST(LanStateMode, AnOversizedFrameIsRefusedUnread) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  // The announced length is one byte more than 16 KiB (16 * 1024 + 1 = 16'385). It is written to
  // the stream directly, since sending through the session would add a body.
  StatePeerRun big;
  // Only the length word of a 16,385-byte frame: the server refuses it without waiting for a body.
  big.run("mode", [](Session& s) { ASSERT_TRUE(s.stream().write_all(test::length_bytes(16'385)).ok()); });
  set_log_sink(previous);
  EXPECT_TRUE(big.handed.empty());
  EXPECT_TRUE(log->contains("lan: receiving mode event from c1c1c1c1 failed:")) << log->lines().front();
  EXPECT_TRUE(log->contains("oversized mode frame"));
}

TEST(LanStateMode, EachEndTakesTheOthersEvent) {
  StatePeerRun server;
  // Supplies only a mesh, an intake and a version. Its run is not used, because here both ends
  // execute the real exchange instead of a script.
  StatePeerRun client;
  // The client applies the same rule of belief to the reply, so it must trust the id in its
  // session's hello.
  mesh::mesh_set_trust(client.mesh, "5e5e5e5e", true);
  // This mode becomes the server's reply. The client's mode_time is 0, so it accepts the event as
  // newer.
  mesh::mesh_mode_apply(server.mesh, {"lan_only", kStateNow - 2, std::nullopt});
  auto p = test::stream_pair();
  RequestHandlers handlers;
  ASSERT_TRUE(state_handlers_add(handlers, server.mesh, server.intake).ok());
  std::thread srv([&] {
    Session s(*p.b, PeerHello{std::string(kMemberId), "Laptop", server.version, std::nullopt}, std::nullopt);
    lan_dispatch_request(s, handlers);
    p.b->shutdown();
  });
  Session s(*p.a, PeerHello{"5e5e5e5e", "Desk", client.version, std::nullopt}, std::nullopt);
  // The client's own event is passed as the payload; its mesh has no mode applied.
  EXPECT_TRUE(lan_mode_exchange_on(s, client.mesh, mode_json("folder", kStateNow - 1), client.intake.mode).ok());
  p.a->shutdown();
  srv.join();
  ASSERT_EQ(server.handed.size(), 1u);
  // Each end holds the mode the other one sent: the server "folder", the client "lan_only".
  EXPECT_EQ(server.handed[0].event.mode, "folder");
  ASSERT_EQ(client.handed.size(), 1u);
  EXPECT_EQ(client.handed[0].event.mode, "lan_only");
}

TEST(LanStateUsage, RowsGoOutUnderTheSessionsPeerAndOversizedFramesAreRefusedUnread) {
  StatePeerRun r;
  r.run("usage", [](Session& s) { ASSERT_TRUE(s.send(as_bytes(R"([{"device_id":"x"}])")).ok()); });
  ASSERT_EQ(r.usage.size(), 1u);
  // The rows are filed under the id from the session's hello and passed on as sent; the device_id
  // "x" inside them does not change that.
  EXPECT_EQ(r.usage[0], (std::pair<std::string, std::string>{"c1c1c1c1", R"([{"device_id":"x"}])"}));

  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  // Announces 256 * 1024 + 1 = 262'145 bytes, one more than 256 KiB.
  StatePeerRun big;
  // Only the length word of a 262,145-byte frame: the server refuses it without waiting for a body.
  big.run("usage", [](Session& s) { ASSERT_TRUE(s.stream().write_all(test::length_bytes(262'145)).ok()); });
  set_log_sink(previous);
  EXPECT_TRUE(big.usage.empty());
  EXPECT_TRUE(log->contains("lan: receiving usage from c1c1c1c1 failed:")) << log->lines().back();
  EXPECT_TRUE(log->contains("oversized usage frame"));
}

control::DisplayDescriptor display(std::int32_t x, std::uint32_t w, std::uint16_t rotation) {
  return control::DisplayDescriptor{{}, "Built-in", x, 0, w, 1080, 1000, rotation, 0};
}

TEST(LanStateInputSharing, GrantNoticesAreCheckedAndNoneIsEverSent) {
  // The key is 65 characters long, one more than the 64 that pass further down.
  ControlGrantNotice notice{true, 7, std::string(65, 'k')};
  EXPECT_EQ(control_grant_encode(notice).error().message(), "control grant notice too large");
  // Written by hand because the encoder already refuses such a notice; only this way does the
  // decoder's own check see it.
  const std::string wide = R"({"allowed":true,"updated_at_ms":7,"for_device_pub":")" + std::string(65, 'k') + "\"}";
  EXPECT_EQ(control_grant_decode(as_bytes(wide)).error().message(), "peer control grant exceeds sanity bounds");
  // Empty input is no error: decoding succeeds and holds no notice, which is how an empty answer
  // reads. The outer star opens the result, and a second one, as below, opens the optional inside.
  EXPECT_FALSE(*control_grant_decode({}));
  notice.for_device_pub = std::string(64, 'k');
  EXPECT_EQ(**control_grant_decode(as_bytes(*control_grant_encode(notice))), notice);
}

TEST(LanStateInputSharing, BothKindsAreAnsweredEmpty) {
  const std::string payload = json::record_encode(std::vector<control::DisplayDescriptor>{display(0, 1920, 0)});
  // Differs from payload in the rotation alone, 45 instead of 0, which is enough to put the list
  // out of bounds.
  const std::string bad = json::record_encode(std::vector<control::DisplayDescriptor>{display(0, 1920, 45)});
  const std::string grant = *control_grant_encode(ControlGrantNotice{true, 7, "k"});
  for (const std::string_view op : {"displays", "control_grant"}) {
    SCOPED_TRACE(op);
    StatePeerRun r;
    std::optional<Bytes> reply;
    r.run(op, [&](Session& s) {
      ASSERT_TRUE(s.send(as_bytes(op == "displays" ? payload : grant)).ok());
      reply = StatePeerRun::answer(s);
    });
    // Separates an answer with nothing in it from a connection closed without an answer.
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->empty());  // no displays, no notice
  }
  // A list out of bounds is logged with the peer, and still answered.
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  StatePeerRun r;
  std::optional<Bytes> reply;
  r.run("displays", [&](Session& s) {
    ASSERT_TRUE(s.send(as_bytes(bad)).ok());
    reply = StatePeerRun::answer(s);
  });
  set_log_sink(previous);
  // The rejected list still gets its empty frame, so the peer is not left without an answer.
  EXPECT_TRUE(reply && reply->empty());
  EXPECT_TRUE(
      log->contains("lan: receiving displays from c1c1c1c1 failed: peer display geometry exceeds sanity bounds"))
      << log->lines().back();
}

// The name contains a line separator so that a passed sighting also shows the cleaning of names.
// Only the time varies between calls; tests change other fields on the returned copy.
mesh::JoinerSeen sighting(std::int64_t seen_ms) {
  return {"Joiner\u2028Box", "fp1", {"192.168.1.30"}, 47000, 2, "0b0b0b0b", static_cast<std::uint64_t>(seen_ms)};
}

TEST(LanStatePairSeen, FreshSightingsReachThePairingScreenOnceInTenSeconds) {
  struct Case {
    const char* what;
    std::function<std::string()> payload;
    const char* line;  // nullptr: passed on
  };
  const auto encode = [](mesh::JoinerSeen s) { return json::record_encode(s); };
  auto many = sighting(kStateNow);
  // One more than 64, as with the 65 characters of seen_by below.
  many.hosts.assign(65, "10.0.0.1");
  auto long_id = sighting(kStateNow);
  long_id.seen_by = std::string(65, 'a');
  auto dotted = sighting(kStateNow);
  dotted.seen_by = "0b0b.0b0b";
  // Age is measured against the server's clock at kStateNow: 60'000 ms still passes and 60'001 ms
  // is stale. A time 5'000 ms in the future passes too. The oversized payload is 8 * 1024 + 1 =
  // 8'193 bytes of spaces.
  const std::vector<Case> cases = {
      {"60,000 ms ago", [&] { return encode(sighting(kStateNow - 60'000)); }, nullptr},
      {"in the future", [&] { return encode(sighting(kStateNow + 5'000)); }, nullptr},
      {"60,001 ms ago", [&] { return encode(sighting(kStateNow - 60'001)); },
       "lan: joiner-seen from c1c1c1c1 was stale (60001ms); dropped"},
      {"65 hosts", [&] { return encode(many); }, "joiner-seen sighting carries too many hosts"},
      {"seen_by of 65 characters", [&] { return encode(long_id); }, "lan: joiner-seen from c1c1c1c1 failed:"},
      {"seen_by with a dot", [&] { return encode(dotted); }, "lan: joiner-seen from c1c1c1c1 failed:"},
      {"oversized", [] { return std::string(8'193, ' '); }, "oversized pre-auth frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<MemoryLogSink>();
    auto previous = set_log_sink(log);
    // A new server for each case: the cases share relay and joiner, so on a common mesh a sighting
    // passed earlier would suppress the next one.
    StatePeerRun r;
    const std::string payload = c.payload();
    r.run("pair_seen", [&](Session& s) { ASSERT_TRUE(s.send(as_bytes(payload)).ok()); });
    set_log_sink(previous);
    if (c.line == nullptr) {
      // ASSERT, because the next line indexes into seen.
      ASSERT_EQ(r.seen.size(), 1u);
      EXPECT_EQ(r.seen[0].name, "JoinerBox");  // cleaned of the line separator
    } else {
      EXPECT_TRUE(r.seen.empty());
      EXPECT_TRUE(log->contains(c.line)) << c.line;
    }
  }

  // The same relay and joiner: once within 10 s, again from 10 s on.
  StatePeerRun r;
  // Uses a new connection each time but the same mesh, which carries the memory of earlier
  // sightings. The time is taken from the clock on each call, so a repeat is never dropped for
  // being stale.
  const auto relay = [&] {
    const std::string payload = encode(sighting(r.clock.wall_ms()));
    r.run("pair_seen", [&](Session& s) { ASSERT_TRUE(s.send(as_bytes(payload)).ok()); });
  };
  relay();
  r.clock.advance(std::chrono::seconds(9));
  relay();
  // Nine seconds after the first sighting the repeat is dropped, so the count stays at 1.
  EXPECT_EQ(r.seen.size(), 1u);
  // Now 9 + 1 = 10 s after the sighting that was passed on. The dropped repeat did not restart the
  // period, or only 1 s of it would have gone by.
  r.clock.advance(std::chrono::seconds(1));
  relay();
  EXPECT_EQ(r.seen.size(), 2u);
}

}  // namespace
}  // namespace kst::lan
