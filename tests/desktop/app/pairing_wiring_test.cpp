#include "desktop/app/pairing_wiring.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

namespace km = kst::mesh;
const std::string kGrantSelf = "5e1f0000", kGrantDesk = "0a000000", kGrantLaptop = "0b000000";

// A running mesh as the pairing sees it: the commands' runtime around a node whose event channel a
// thread of the test serves as the mesh worker does.
class GrantNodeRuntime final : public sync::LanRuntime, public lan::MeshCommandTarget {
 public:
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
  std::shared_ptr<LogSink> previous_log = set_log_sink(log);
  lan::LanCommandContext ctx;
  crypto::Bytes32 key{};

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
  std::shared_ptr<km::MembershipJournal> journal() {
    return mesh::membership_journal_open(*ctx.membership, *folders, store.copy());
  }
};

// While the pairing waits for the mesh, the mesh learns from a peer that the laptop was removed
// there: the laptop is not trusted again silently, it waits for the user to confirm.
TEST_F(GrantFixture, TheMeshIsAskedAboutTheMembershipBeforeTheJournalIsRead) {
  auto j = journal();
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->contains(kGrantLaptop));
  km::mesh_attach_membership(*runtime->mesh_node().state, j);
  km::MeshChannel& events = *runtime->mesh_node().channel;
  std::thread worker([&] {
    auto e = events.receive_for(std::chrono::seconds(10));
    if (!e) return;
    auto* push = std::get_if<km::PushMembershipNow>(&*e);
    if (!push) return;
    (void)j->remove(kGrantLaptop);  // what a member's reply brought in
    push->done.set_value(1);
  });
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantLaptop, "Laptop", key).ok());
  worker.join();
  EXPECT_TRUE(
      log->contains("paired device 0b000000 was removed from this mesh earlier; waiting for the user to "
                    "confirm re-adding it"));
  EXPECT_TRUE(readmit.pending());
  EXPECT_FALSE(j->contains(kGrantLaptop));
  EXPECT_FALSE(log->contains("paired device 0b000000 granted LAN mesh trust"));

  // With no mesh running nobody is asked, and a member is recorded at once.
  ctx.runtime = [] { return std::shared_ptr<sync::LanRuntime>(); };
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantDesk, "Desk", key).ok());
  EXPECT_TRUE(log->contains("paired device 0a000000 granted LAN mesh trust"));
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kGrantSelf, "Me", key).ok());
  EXPECT_TRUE(log->contains("warn: a paired device claimed this device's own mesh id; not recording it"));
}

}  // namespace
}  // namespace kst::desktop::app
