/*
 * Feeds events to the mesh worker and checks what it changes in the mesh state and which jobs it
 * asks for. The jobs are replaced by a recorder that notes each request and does no network work,
 * so a test compares one ordered list of words. Four tests pass events straight to
 * mesh_worker_handle on the test thread; the last runs the real loop on a second thread and feeds
 * it through the channel. State, ledger and recorder live as long as the test, so steps within one
 * test build on each other unless the lists are cleared.
 */
#include "core/lan/mesh_worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/lan/lan_messages.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/mesh/mesh_node.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::lan {
namespace {

using namespace kst::mesh;

// What the worker asked for, in order, as "job peer" words; membership pushes answer `succeed`.
struct RecordingJobs final : MeshJobs {
  std::vector<std::string> calls;
  // Filled by marker and mode pushes only, so an index here does not match the same index in
  // calls.
  std::vector<std::string> payloads;
  // Ids whose membership push reports success; empty at first, so a push answers false unless a
  // test adds the peer.
  std::set<std::string> succeed;
  void clip_push(PeerAddresses peer, std::string name, Bytes) override {
    calls.push_back("clip " + peer.id + " " + name);
  }
  void manual_probe(SocketAddress addr) override { calls.push_back("probe " + socket_address_text(addr)); }
  void flush(PeerAddresses peer) override { calls.push_back("flush " + peer.id); }
  void sweep() override { calls.push_back("sweep"); }
  void marker_push(PeerAddresses peer, std::string payload) override {
    calls.push_back("marker " + peer.id);
    payloads.push_back(std::move(payload));
  }
  void mode_push(PeerAddresses peer, std::string payload) override {
    calls.push_back("mode " + peer.id);
    payloads.push_back(std::move(payload));
  }
  void joiner_seen_push(PeerAddresses peer, JoinerSeen) override { calls.push_back("seen " + peer.id); }
  std::shared_future<bool> membership_push(PeerAddresses peer) override {
    calls.push_back("members " + peer.id);
    std::promise<bool> p;
    // The result is set before the future is handed out, so waiting on it returns at once. The
    // shared state outlives the local promise.
    p.set_value(succeed.contains(peer.id));
    return p.get_future().share();
  }
  void answer_when_done(std::vector<std::shared_future<bool>> pushes, std::promise<std::uint64_t> reply) override {
    std::uint64_t ok = 0;
    // get() does not block, as membership_push has already set the results. With only Q in
    // succeed, pushes to P and Q add 0 and 1, and the reply is 1.
    for (auto& f : pushes) ok += f.get() ? 1 : 0;
    reply.set_value(ok);
  }
};

struct RecordingLedger final : DeletesLedger {
  std::vector<std::string> recorded;
  // Adds one entry per call and ignores the peer list and the time, so tests see which deletions
  // were recorded but not for whom.
  void record(const std::vector<std::string>&, std::string_view name, std::uint64_t) override {
    recorded.emplace_back(name);
  }
  void clear_peer(std::string_view) override {}
};

const std::string kP = "0a000000", kQ = "0b000000", kR = "0c000000";
constexpr std::uint64_t kWorkerNow = 1'800'000'000'000;

// The order of the members matters: state is built from clock, and ctx from channel, state, jobs
// and the check on deleted, so these must come first.
struct WorkerFixture : ::testing::Test {
  ManualClock clock{kWorkerNow};
  std::shared_ptr<MeshState> state = std::make_shared<MeshState>(clock, nullptr, "5e1f0000");
  MeshChannel channel;
  RecordingJobs jobs;
  std::set<std::string> deleted;
  // The check looks into deleted each time it is called, so a test can mark a clip as deleted
  // after the context has been built.
  MeshWorkerContext ctx{channel, *state, jobs, [this](std::string_view n) { return deleted.contains(std::string(n)); }};
  std::shared_ptr<RecordingLedger> ledger = std::make_shared<RecordingLedger>();

  // Trusted peers with an address each, and one (R) trusted without any.
  void SetUp() override {
    mesh_attach_ledger(*state, ledger);
    for (const auto& id : {kP, kQ, kR}) mesh_set_trust(*state, id, true);
    mesh_upsert_peer(*state, kP, "p", {*parse_socket_address("10.77.0.1:41952")});
    mesh_upsert_peer(*state, kQ, "q", {*parse_socket_address("10.77.0.2:41952")});
  }
  // Takes the event by value and moves it on, because PushMembershipNow carries a promise, which
  // cannot be copied.
  void handle(MeshEvent e) { EXPECT_TRUE(mesh_worker_handle(ctx, std::move(e))); }
};

TEST_F(WorkerFixture, AClipIsCachedAndPushedToEachPeerNotAlreadyServedAndADeletedOneGoesNowhere) {
  ASSERT_TRUE(mesh_dial_claim(*state, kP));  // another push serves P
  handle(PublishClip{"1700000000000-0a1b2c3d-0001.kst", to_bytes("sealed")});
  // P is left out because of the claim and R because it has no address, which leaves Q alone.
  EXPECT_EQ(jobs.calls, std::vector<std::string>{"clip " + kQ + " 1700000000000-0a1b2c3d-0001.kst"});
  EXPECT_TRUE(mesh_clip_lookup(*state, "1700000000000-0a1b2c3d-0001.kst").has_value());

  jobs.calls.clear();
  deleted.insert("1700000000000-0a1b2c3d-0002.kst");
  handle(PublishClip{"1700000000000-0a1b2c3d-0002.kst", to_bytes("sealed")});
  EXPECT_TRUE(jobs.calls.empty());
  // The deleted clip is kept out of the cache as well as out of the pushes.
  EXPECT_FALSE(mesh_clip_lookup(*state, "1700000000000-0a1b2c3d-0002.kst").has_value());
}

TEST_F(WorkerFixture, MarkersAndModesUpdateTheStateAndGoToEveryPeerWithAnAddress) {
  const MarkerEvent del{"1700000000000-0a1b2c3d-0001.kst", "del", kWorkerNow - 5};
  handle(PublishMarker{del});
  EXPECT_EQ(mesh_markers_sorted(*state), std::vector<MarkerEvent>{del});
  // One entry although three peers are trusted: the ledger is called once for the deletion and
  // receives the peers as a list.
  EXPECT_EQ(ledger->recorded, std::vector<std::string>{"1700000000000-0a1b2c3d-0001.kst"});
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"marker " + kP, "marker " + kQ}));
  EXPECT_EQ(jobs.payloads[0], *kst::lan::markers_serialize({del}));

  jobs.calls.clear();
  jobs.payloads.clear();
  const ModeEvent mode{"folder", kWorkerNow - 1, std::nullopt};
  handle(PublishMode{mode});
  EXPECT_EQ(mesh_mode_current(*state), mode);
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"mode " + kP, "mode " + kQ}));
  EXPECT_EQ(jobs.payloads[0], *kst::lan::mode_event_serialize(mode));

  // Seeded markers and recorded deletions change the table (and the ledger) and send nothing.
  jobs.calls.clear();
  ledger->recorded.clear();
  handle(SeedMarkers{{MarkerEvent{"1700000000000-0a1b2c3d-0002.kst", "pin", kWorkerNow - 3}}});
  handle(RecordDeletions{{MarkerEvent{"1700000000000-0a1b2c3d-0003.kst", "del", kWorkerNow - 2}}});
  // Three markers: the published deletion 0001, the seeded pin 0002 and the recorded deletion
  // 0003.
  EXPECT_EQ(mesh_markers_sorted(*state).size(), 3u);
  // The seeded pin leaves no entry; the ledger is told of the deletion only.
  EXPECT_EQ(ledger->recorded, std::vector<std::string>{"1700000000000-0a1b2c3d-0003.kst"});
  EXPECT_TRUE(jobs.calls.empty());
}

TEST_F(WorkerFixture, PeersComingOnlineProbesSweepsAndSightings) {
  // Of the three peers reported online, only P is both trusted and has an address, so a single
  // flush follows.
  handle(PeerOnline{kP});
  handle(PeerOnline{kR});          // trusted, no address
  handle(PeerOnline{"0f000000"});  // not trusted
  handle(AddPeerAddress{*parse_socket_address("10.77.0.9:41952")});
  handle(SyncNow{});
  handle(RelayJoinerSeen{JoinerSeen{}});
  handle(RelayJoinerSeen{JoinerSeen{}});  // no hold was set by the first relay: both again
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"flush " + kP, "probe 10.77.0.9:41952", "sweep", "seen " + kP,
                                                  "seen " + kQ, "seen " + kP, "seen " + kQ}));
  // A peer inside its sighting hold is skipped.
  jobs.calls.clear();
  (void)mesh_joiner_seen_hold(*state, kP);
  handle(RelayJoinerSeen{JoinerSeen{}});
  EXPECT_EQ(jobs.calls, std::vector<std::string>{"seen " + kQ});
}

TEST_F(WorkerFixture, MembershipGoesToEveryPeerOnlyWithAJournalAndTheReplyCountsSuccesses) {
  // No journal is attached yet, so the change leads to a sweep and no membership push.
  handle(MembershipChanged{});
  EXPECT_EQ(jobs.calls, std::vector<std::string>{"sweep"});

  test::TempDir dir;
  // The journal belongs to this device's own id and lists P and Q as further members.
  auto opened = membership_journal_load_or_create(dir.path(), "5e1f0000", {{kP, "p", {}}, {kQ, "q", {}}});
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  mesh_attach_membership(*state, opened->journal);
  jobs.calls.clear();
  handle(MembershipChanged{});
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"members " + kP, "members " + kQ, "sweep"}));

  jobs.succeed = {kQ};  // one reachable, one not
  std::promise<std::uint64_t> done;
  // The future has to be taken before the promise is moved into the event; afterwards done has no
  // shared state left.
  auto answer = done.get_future();
  handle(PushMembershipNow{std::move(done)});
  // Does not block: the recorder has already replied inside handle. P's push failed and Q's
  // succeeded, hence 1.
  EXPECT_EQ(answer.get(), 1u);
}

TEST_F(WorkerFixture, TheLoopTakesEventsInOrderAndEndsOnStopDroppingLaterOnes) {
  std::thread worker([&] { mesh_worker(ctx); });
  ASSERT_TRUE(channel.send(AddPeerAddress{*parse_socket_address("10.77.0.5:1")}));
  ASSERT_TRUE(channel.send(AddPeerAddress{*parse_socket_address("10.77.0.6:1")}));
  ASSERT_TRUE(channel.send(StopWorker{}));
  // Joining comes before calls is read, because until then the worker thread may still be
  // appending to it.
  worker.join();
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"probe 10.77.0.5:1", "probe 10.77.0.6:1"}));
  // Once the loop has ended, the channel refuses further events, and send reports this by
  // returning false.
  EXPECT_FALSE(channel.send(SyncNow{}));
}

}  // namespace
}  // namespace kst::lan
