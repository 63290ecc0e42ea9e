#include "desktop/vault/vault_service.hpp"

#include <gtest/gtest.h>

#include "core/history/pending_deletes.hpp"
#include "desktop/service/service_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"

namespace kst::desktop::vault {
namespace {

// An engine as the vault reaches it: what it was asked, and a location it cannot build.
class RecordingEngine final : public service::Service, public VaultEngine {
 public:
  std::string_view name() const override { return "sync"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}
  Result<bool> start_sync_engine() override {
    asked.push_back("start");
    return true;
  }
  void stop_sync_engine() override { asked.push_back("stop"); }
  Result<std::shared_ptr<storage::SyncBackend>> vault_backend(const settings::AppConfig&, bool prepared) override {
    asked.push_back(prepared ? "backend prepared" : "backend");
    return Error("no location here");
  }
  std::vector<std::string> asked;
};

// The vault over the services its start finds: the engine it cannot do without, and a session
// without the LAN commands, the usage store or the program's shared state, which then changes
// nothing of them and says so.
TEST(VaultService, ReachesTheEngineItFoundAndLeavesAloneWhatTheSessionLacks) {
  for (const bool with_engine : {false, true}) {
    SCOPED_TRACE(with_engine ? "with the engine" : "without the engine");
    test_support::VaultDevice d;
    platform::ScriptedDialogs dialogs;
    platform::MemoryThreadLauncher threads;
    service::ServiceContext context;
    context.clock = &d.clock;
    context.folders = d.folders.get();
    context.threads = &threads;
    service::ServiceList list(std::move(context));
    list.add(std::make_shared<foldersync::FolderSyncService>());
    auto engine = std::make_shared<RecordingEngine>();
    if (with_engine) list.add(engine);
    auto vault = list.add(std::make_shared<VaultService>(VaultServiceParts{
        d.store.get(), &d.keyguard, &d.device_keys, d.folders.get(), std::nullopt, &d.clock, &dialogs, nullptr, {}}));
    const Status started = list.start();
    if (!with_engine) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().to_string(),
                "service vault did not start: service vault needs sync, which is not started");
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.error().to_string();

    VaultServices& reach = vault->context().services;
    EXPECT_TRUE(reach.start_sync_engine().value());
    reach.stop_background_services();
    EXPECT_FALSE(vault->context().backend(*d.store->snapshot(), true).ok());
    EXPECT_EQ(engine->asked, (std::vector<std::string>{"start", "stop", "backend prepared"}));

    EXPECT_FALSE(reach.stop_transfers_and_clear_state());
    EXPECT_FALSE(reach.mesh_remove_device(d.pub_text()));
    const Status cleared = reach.peer_book_clear();
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error().message(), "the LAN commands are not part of this session");
    EXPECT_FALSE(reach.membership_journal_delete().ok());
    // The deletions owed to a removed device's ids go from the ledger without the mesh's journal.
    auto ledger = kst::history::open_pending_deletes_ledger(*d.folders->data_dir() / "history.db");
    ASSERT_TRUE(ledger.ok()) << ledger.error().to_string();
    kst::history::pending_deletes_record(**ledger, {"0b0b0b0b", "0c0c0c0c"}, "1700000000000-0a0a0a0a-0001.kst", 1);
    reach.pending_deletes_clear_peers({"0b0b0b0b"});
    const auto left = kst::history::pending_deletes_counts(**ledger);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].peer, "0c0c0c0c");
    reach.close_usage_store();
    reach.reopen_usage_store("0a0a0a0a");
    // The folder-sync scheduler the reset stops is the one the folder-sync service runs.
    reach.stop_jobs_scheduler();
    EXPECT_TRUE(reach.start_jobs_scheduler().ok());
  }
}

}  // namespace
}  // namespace kst::desktop::vault
