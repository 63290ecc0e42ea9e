/*
 * Checks how a grant of trust after pairing treats a device that another member has removed from
 * the mesh. The fixture gives the command a settings store, a journal handle and a runtime around
 * one mesh node, while the test runs the real mesh worker on a thread over that node's channel.
 * The grant's question travels through the channel to the worker, which calls the replying jobs;
 * these change the journal before they answer. The journal is shared by the node's state, the jobs
 * and the test, so the worker is joined before the results are read.
 */
#include "desktop/lan/lan_pairing_trust.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/lan/mesh_worker.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::lan {
namespace {

namespace km = kst::mesh;
const std::string kGrantSelf = "5e1f0000", kGrantDesk = "0a000000", kGrantLaptop = "0b000000";

// A running mesh as the pairing sees it: the commands' runtime around a node whose event channel a
// thread of the test serves as the mesh worker does.
class GrantNodeRuntime final : public sync::LanRuntime, public MeshCommandTarget {
 public:
  // The node's state carries the same id that the fixture's settings hold as device_id, so node
  // and settings describe one device.
  explicit GrantNodeRuntime(const Clock& clock)
      : node_(km::mesh_node_new(std::make_shared<km::MeshState>(clock, nullptr, kGrantSelf), {})) {}
  std::uint16_t port() const override { return 41952; }
  std::vector<commands::PeerView> peer_status_list() override { return {}; }
  void publish_mode(const sync::ModeEvent&) override {}
  bool discovery_available() const override { return false; }
  void publish_clip(std::string, Bytes) override {}
  void publish_marker(const km::MarkerEvent&) override {}
  void seed_markers(std::vector<km::MarkerEvent>) override {}
  void publish_markers(std::vector<km::MarkerEvent>) override {}
  void request_sync() override {}
  void fetch_clip_copy(std::string, std::function<void(std::optional<Bytes>)>) override {}  // no peer has a copy
  void shutdown() override {}
  km::MeshNode& mesh_node() override { return *node_; }
  std::uint64_t peer_changes() const override { return 0; }

 private:
  std::shared_ptr<km::MeshNode> node_;
};

struct GrantFixture : ::testing::Test {
  test::TempDir tmp;
  ManualClock clock{1'765'000'000'000};
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  // Both peers start out trusted with no key on record. The journal is opened from these settings,
  // which is how the laptop comes to be a member before the exchange.
  settings::SettingsStore store{
      *folders, [] {
        settings::AppConfig c;
        c.device_id = kGrantSelf;
        c.trusted_devices = {{kGrantDesk, "Desk", std::nullopt}, {kGrantLaptop, "Laptop", std::nullopt}};
        return c;
      }()};
  mesh::ReadmitSlot readmit;
  std::shared_ptr<GrantNodeRuntime> runtime = std::make_shared<GrantNodeRuntime>(clock);
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  // Members are initialised in declaration order, so `log` already exists when it is installed
  // here. The sink it replaces is kept for the destructor to put back.
  std::shared_ptr<LogSink> previous_log = set_log_sink(log);
  LanCommandContext ctx;
  crypto::Bytes32 key{};

  // The context keeps raw pointers into the fixture and is valid only as long as it. The runtime
  // is supplied through a function, which lets a test swap in a null one later.
  GrantFixture() {
    ctx.settings = &store;
    ctx.folders = folders.get();
    ctx.membership = std::make_shared<mesh::MembershipHandle>();
    ctx.readmit = &readmit;
    ctx.clock = &clock;
    ctx.runtime = [this]() -> std::shared_ptr<sync::LanRuntime> { return runtime; };
    key.fill(9);
  }
  ~GrantFixture() override { set_log_sink(previous_log); }
  // Goes through the handle the context also carries, so the test and the command reach the
  // journal by the same route.
  std::shared_ptr<km::MembershipJournal> journal() {
    return mesh::membership_journal_open(*ctx.membership, *folders, store.copy());
  }
};

// The mesh worker's jobs as a peer answers them: the membership exchange with the desk brings in
// the desk's removal of the laptop.
class ReplyingJobs final : public kst::lan::MeshJobs {
 public:
  explicit ReplyingJobs(std::shared_ptr<km::MembershipJournal> journal) : journal_(std::move(journal)) {}
  // Destroying a thread that is still joinable would end the process, so each waiting thread is
  // joined first.
  ~ReplyingJobs() override {
    for (auto& t : waits_) t.join();
  }
  void clip_push(km::PeerAddresses, std::string, Bytes) override {}
  void manual_probe(km::SocketAddress) override {}
  void flush(km::PeerAddresses) override {}
  void sweep() override {}
  void marker_push(km::PeerAddresses, std::string) override {}
  void mode_push(km::PeerAddresses, std::string) override {}
  void joiner_seen_push(km::PeerAddresses, km::JoinerSeen) override {}
  // The removal is made before the ready future is returned, so whoever sees this push as done
  // finds the laptop already gone. A push to another peer succeeds and changes nothing.
  std::shared_future<bool> membership_push(km::PeerAddresses peer) override {
    if (peer.id == kGrantDesk) (void)journal_->remove(kGrantLaptop);
    std::promise<bool> done;
    done.set_value(true);
    return done.get_future().share();
  }
  // Waits on a thread of its own, leaving the worker free for its next event. The reply is the
  // number of pushes that gave true: 1 for the desk alone, 0 for an empty list.
  void answer_when_done(std::vector<std::shared_future<bool>> pushes, std::promise<std::uint64_t> reply) override {
    waits_.emplace_back([pushes = std::move(pushes), reply = std::move(reply)]() mutable {
      std::uint64_t ok = 0;
      for (auto& p : pushes) ok += p.get() ? 1 : 0;
      reply.set_value(ok);
    });
  }

 private:
  std::shared_ptr<km::MembershipJournal> journal_;
  std::vector<std::thread> waits_;
};

// While the pairing waits for the mesh, the mesh worker exchanges the membership with the desk,
// which removed the laptop: the laptop is not trusted again silently, it waits for the user.
TEST_F(GrantFixture, TheMeshIsAskedAboutTheMembershipBeforeTheJournalIsRead) {
  auto j = journal();
  ASSERT_TRUE(j);
  // Shows the laptop is a member at first, so its absence further down comes from the exchange.
  ASSERT_TRUE(j->contains(kGrantLaptop));
  km::MeshNode& node = runtime->mesh_node();
  km::mesh_attach_membership(*node.state, j);
  km::mesh_upsert_peer(*node.state, kGrantDesk, "Desk", {*km::parse_socket_address("10.0.0.2:41952")});
  ReplyingJobs jobs(j);
  kst::lan::MeshWorkerContext worker_ctx{*node.channel, *node.state, jobs, {}};
  // Started ahead of the grant, whose question is answered on this thread.
  std::thread worker([&] { kst::lan::mesh_worker(worker_ctx); });
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantLaptop, "Laptop", key).ok());
  km::mesh_send_event(node.channel.get(), km::StopWorker{});
  worker.join();
  EXPECT_TRUE(
      log->contains("paired device 0b000000 was removed from this mesh earlier; waiting for the user to "
                    "confirm re-adding it"));
  EXPECT_TRUE(readmit.pending());
  EXPECT_FALSE(j->contains(kGrantLaptop));
  EXPECT_FALSE(log->contains("paired device 0b000000 granted LAN mesh trust"));

  // With no mesh running nobody is asked, and a member is recorded at once.
  ctx.runtime = [] { return std::shared_ptr<sync::LanRuntime>(); };
  // The desk is still in the journal, since the exchange removed only the laptop.
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantDesk, "Desk", key).ok());
  EXPECT_TRUE(log->contains("paired device 0a000000 granted LAN mesh trust"));
  // A claim to this device's own id still returns ok; the warning is what shows that nothing was
  // recorded.
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantSelf, "Me", key).ok());
  EXPECT_TRUE(log->contains("warn: a paired device claimed this device's own mesh id; not recording it"));
}

}  // namespace
}  // namespace kst::desktop::lan
