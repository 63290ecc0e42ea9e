/*
 * Checks what a MeshNode puts on its channel, with the tests standing in for the worker that would
 * read it. Calls on the node queue events; drain reads them back as variant indices, so the
 * numbers in the expectations depend on the order of the alternatives in the event type. The
 * deletes ledger and the threads are replaced by recorders that copy or count the calls they get.
 */
#include "core/mesh/mesh_node.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

// Copies the names, because a string_view argument need not outlive the call; the time is dropped.
struct RecordingLedger final : DeletesLedger {
  std::vector<std::string> cleared;
  std::vector<std::pair<std::vector<std::string>, std::string>> recorded;
  void record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t) override {
    recorded.emplace_back(peers, std::string(name));
  }
  void clear_peer(std::string_view peer) override { cleared.emplace_back(peer); }
};

// Counts in an int owned by the test, so the result can be read even if the node has let go of the
// thread object.
struct JoinCounter final : MeshThread {
  explicit JoinCounter(int& joins) : joins(joins) {}
  int& joins;
  void join() override { ++joins; }
};

struct NodeFixture : ::testing::Test {
  ManualClock clock{1'800'000'000'000};
  std::shared_ptr<MeshNode> node = mesh_node_new(std::make_shared<MeshState>(clock, nullptr, "5e1f0000"), {});
  std::shared_ptr<RecordingLedger> ledger = std::make_shared<RecordingLedger>();
  // The kinds of the events sent so far, read up to an end mark sent after them (none once the
  // receiver has gone).
  std::vector<std::size_t> drain() {
    std::vector<std::size_t> kinds;
    // Events come out in the order sent, so the mark ends the loop before receive is called on an
    // empty channel. It is itself a PublishClip and is told from real ones by its name.
    if (!node->channel->send(PublishClip{kDrainEnd, {}})) return kinds;
    while (auto e = node->channel->receive()) {
      if (const auto* clip = std::get_if<PublishClip>(&*e); clip && clip->name == kDrainEnd) break;
      kinds.push_back(e->index());
    }
    return kinds;
  }
  static constexpr const char* kDrainEnd = "the end of the drain";
};

TEST_F(NodeFixture, TrustWithoutAJournalSendsNothing) {
  mesh_attach_ledger(*node->state, ledger);
  mesh_update_trust(*node, "p", true);
  EXPECT_TRUE(mesh_is_trusted(*node->state, "p"));
  mesh_update_trust(*node, "p", false);
  EXPECT_FALSE(mesh_is_trusted(*node->state, "p"));
  EXPECT_EQ(ledger->cleared, std::vector<std::string>{"p"});
  EXPECT_TRUE(drain().empty());
  // With no journal the push returns zero without queueing an event.
  EXPECT_EQ(mesh_push_membership_now(*node, std::chrono::milliseconds(10)), 0u);
  EXPECT_TRUE(drain().empty());
  // An empty list is announced too, even with no journal.
  mesh_forget_devices(*node, {});
  EXPECT_EQ(drain(), std::vector<std::size_t>{9});
}

TEST_F(NodeFixture, WithAJournalEveryTrustChangeIsAnnounced) {
  test::TempDir dir;
  auto opened = membership_journal_load_or_create(dir.path(), "5e1f0000", {});
  ASSERT_TRUE(opened.ok());
  mesh_attach_membership(*node->state, opened->journal);
  mesh_update_trust(*node, "0a000000", true);
  mesh_update_trust(*node, "not-a-mesh-id", true);  // refused by the journal, announced all the same
  EXPECT_EQ(drain(), (std::vector<std::size_t>{9, 9}));
  EXPECT_TRUE(opened->journal->contains("0a000000"));

  // The worker answers kind 10 from another thread.
  std::thread worker([&] {
    // The drain above emptied the channel, so this is the push; std::get would throw on another
    // kind.
    auto e = node->channel->receive();
    ASSERT_TRUE(e);
    std::get<PushMembershipNow>(*e).done.set_value(7);
  });
  EXPECT_EQ(mesh_push_membership_now(*node, std::chrono::seconds(30)), 7u);
  worker.join();
  // Nobody answering: the wait ends at its limit.
  EXPECT_EQ(mesh_push_membership_now(*node, std::chrono::milliseconds(20)), 0u);
}

TEST_F(NodeFixture, PlainSendersKeepOrderAndAStoppedWorkerLosesEvents) {
  MeshChannel* ch = node->channel.get();
  mesh_publish_marker(ch, {"1700000000000-0a1b2c3d-beef.kst", "del", 1});
  mesh_publish_clip(ch, "1700000000000-b.kst", Bytes{1});
  mesh_request_sync(ch);
  mesh_publish_markers(ch, {});
  mesh_publish_mode(ch, {"folder", 1, std::nullopt});
  EXPECT_EQ(drain(), (std::vector<std::size_t>{4, 0, 3, 6, 7}));
  mesh_publish_clip(nullptr, "x", {});  // no mesh: nothing to send to
  // From here a send fails: the publish is lost quietly, and drain cannot place its mark either.
  node->channel->close_receiver();
  mesh_publish_clip(ch, "1700000000000-c.kst", Bytes{1});
  EXPECT_TRUE(drain().empty());
}

TEST_F(NodeFixture, ShutdownJoinsOnce) {
  int joins = 0;
  node->threads.lock()->push_back(std::make_unique<JoinCounter>(joins));
  node->threads.lock()->push_back(std::make_unique<JoinCounter>(joins));
  mesh_shutdown(*node);
  // The second call sends its event again but joins no thread twice, hence two 11s and two joins
  // for two threads.
  mesh_shutdown(*node);
  EXPECT_EQ(joins, 2);
  EXPECT_TRUE(node->stop->stop_requested());
  EXPECT_EQ(drain(), (std::vector<std::size_t>{11, 11}));
}

TEST_F(NodeFixture, DeletionsGoToTheLedgerForEveryOtherMember) {
  mesh_attach_ledger(*node->state, ledger);
  node->state->trusted_ids.lock()->insert({"p", "q"});
  // Kind and time can each keep an entry out: this call differs from the last one by "pin" alone,
  // and the next by its time of 0.
  mesh_ledger_record_delete(*node->state, {"1700000000000-0a1b2c3d-beef.kst", "pin", 1'700'000'000'000});
  mesh_ledger_record_delete(*node->state, {"1700000000000-0a1b2c3d-beef.kst", "del", 0});  // not plausible
  mesh_ledger_record_delete(*node->state, {"1700000000000-0a1b2c3d-beef.kst", "del", 1'700'000'000'000});
  ASSERT_EQ(ledger->recorded.size(), 1u);
  EXPECT_EQ(ledger->recorded[0].first, (std::vector<std::string>{"p", "q"}));
}

}  // namespace
}  // namespace kst::mesh
