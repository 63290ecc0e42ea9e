#include "desktop/app/vault_wiring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/filesend/folder_offer.hpp"
#include "core/history/pending_deletes.hpp"
#include "core/lan/dispatch.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/lan/joiner_seen_relay.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/engine_host.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"
#include "tests/desktop/app/inline_app_handle.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

// The vault family over the program's context: the running engine, the scripted dialogs.
struct VaultWiringFixture : EngineWiringFixture {
  platform::ScriptedDialogs dialogs;
  std::shared_ptr<vault::VaultService> vault;
  std::unique_ptr<AppCommands> commands;

  void build_vault() {
    build_wiring();
    VaultWiringEnv env;
    env.state = state;
    env.keyguard = &wiring->keyguard();
    env.device_keys = &wiring->device_keys();
    env.self_heal = wiring->self_heal();
    env.folders = folders.get();
    env.clock = &clock;
    env.dialogs = &dialogs;
    vault = vault_service_new(env);
    AppCommandParts parts;
    wiring->fill_commands(parts);
    parts.vault = vault;
    auto started = AppCommands::start(*state, std::move(with_services(parts)), threads, clock);
    ASSERT_TRUE(started.ok()) << started.error().to_string();
    commands = std::move(started).value();
  }
  // What the vault's commands stop, clear and start again, as its start found it.
  vault::VaultServices& reach() { return vault->context().services; }
  void TearDown() override {
    commands.reset();
    EngineWiringFixture::TearDown();
  }
};

// The program's services answer their LAN kinds on a mesh's handlers, over that mesh's state: a
// member's sighting, checked at that mesh's clock, reaches the approver's list.
TEST_F(VaultWiringFixture, TheServicesAnswerTheirLanKindsOverTheMeshThatTookTheRequest) {
  build_vault();
  ::kst::mesh::MeshState mesh(clock, {}, "0a000002");
  kst::lan::RequestHandlers handlers;
  ASSERT_TRUE(services->register_lan_routes(handlers, mesh).ok());
  for (std::string_view kind : {"fileoffer", "usage", "pair_seen", "displays", "control_grant"})
    EXPECT_NE(handlers.find(kind), nullptr) << kind;

  auto p = test::stream_pair();
  std::thread served([&] {
    kst::lan::Session s(*p.b, kst::lan::PeerHello{"0b0b0b0b", "Desk", 19, std::nullopt}, std::nullopt);
    kst::lan::lan_dispatch_request(s, handlers);
    p.b->shutdown();
  });
  kst::lan::Session s(*p.a, kst::lan::PeerHello{"0a000002", "Laptop", 19, std::nullopt}, std::nullopt);
  const ::kst::mesh::JoinerSeen seen{
      "Joiner", "fp1", {"192.168.1.30"}, 47000, 2, "0b0b0b0b", static_cast<std::uint64_t>(clock.wall_ms() - 1'000)};
  EXPECT_TRUE(lan::lan_send_joiner_seen(s, seen).ok());
  served.join();
  p.a->shutdown();
  auto* pairing = services->find<pairing::PairingService>();
  ASSERT_NE(pairing, nullptr);
  const auto rows = pairing->sightings().rows([](std::string_view id) { return std::string(id); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Joiner");
  EXPECT_EQ(rows[0].via, "0b0b0b0b");
}

TEST_F(VaultWiringFixture, ResetStopsTheEngineWipesTheKeyAndTheDataFolderAndACancelTouchesNothing) {
  build_vault();
  prepare_sync_folder();
  ASSERT_TRUE(reach().start_sync_engine().value());
  const auto data = *folders->data_dir();
  test::write_file(data / "peers.json", "{}");
  test::write_file(*folders->config_dir() / "peers.json", "{}");

  dialogs.answer_confirm(false);
  const auto cancelled = call(*commands, "reset_this_device");
  EXPECT_EQ(cancelled.kind, commands::CommandReply::Kind::kError);
  EXPECT_NE(cancelled.json.find("Reset cancelled."), std::string::npos) << cancelled.json;
  ASSERT_EQ(dialogs.confirm_requests().size(), 1u);
  EXPECT_EQ(dialogs.confirm_requests()[0].title, "Reset this device?");
  EXPECT_EQ(dialogs.confirm_requests()[0].accept_label, "Reset");
  EXPECT_TRUE(wiring->host().running());
  EXPECT_TRUE(std::filesystem::exists(data / "peers.json"));

  dialogs.answer_confirm(true);
  const auto reset = call(*commands, "reset_this_device");
  EXPECT_EQ(reset.kind, commands::CommandReply::Kind::kResult) << reset.json;
  EXPECT_FALSE(wiring->host().running());
  EXPECT_EQ(*state->engine.commands.lock(), nullptr);
  auto key = wiring->device_keys().load_vault_key();
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  EXPECT_FALSE(key->has_value());
  EXPECT_TRUE(std::filesystem::exists(data));
  EXPECT_FALSE(std::filesystem::exists(data / "peers.json"));
  EXPECT_FALSE(std::filesystem::exists(*folders->config_dir() / "peers.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "clip-store"));
  EXPECT_FALSE(state->settings->snapshot()->sync_root.has_value());
}

// The trusted devices come from the sync folder's vault file, which other devices write: on a
// local disk the open page hears of such a write without a poll, also after the folder was chosen
// while the page watch ran.
TEST_F(VaultWiringFixture, AnOpenPageHearsOfAVaultFileAnotherDeviceWrote) {
  struct OpenMain final : test_support::InlineAppHandle {
    std::optional<bool> window_visible(std::string_view label) override {
      return label == "main" ? std::optional<bool>(true) : std::nullopt;
    }
    bool emit(std::string_view event, std::string_view payload) override {
      std::lock_guard l(m);
      events.push_back(std::string(event) + " " + std::string(payload));
      return true;
    }
    std::mutex m;
    std::vector<std::string> events;  // m
  };
  build_vault();
  prepare_sync_folder();
  ASSERT_TRUE(reach().start_sync_engine().value());
  auto handle = std::make_shared<OpenMain>();
  *state->shell.handle.lock() = handle;
  ASSERT_EQ(call(*commands, "page_watch",
                 R"({"watch":"devices","every_ms":60000,"calls":[{"name":"list_trusted_devices_v3","args":{}}]})")
                .kind,
            commands::CommandReply::Kind::kResult);
  const auto listed = call(*commands, "list_trusted_devices_v3");
  ASSERT_EQ(listed.kind, commands::CommandReply::Kind::kResult) << listed.json;
  const auto heard = [&] {
    std::lock_guard l(handle->m);
    return std::count(handle->events.begin(), handle->events.end(), R"(page-watch-changed {"watch":"devices"})");
  };
  const auto before = heard();
  // Another device joins through the shared file (this device's own row shows the name its
  // settings give, so a rename of it in the file would not change the list).
  const auto folder = kst::vault::sync_folder_paths(*state->settings->snapshot()->sync_root);
  auto vault = kst::vault::vault_load_v3_local(folder).value().value();
  ASSERT_FALSE(vault.trusted_devices.empty());
  kst::vault::TrustedDevice joined = vault.trusted_devices.front();
  joined.device_pub = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  joined.name = "joined elsewhere";
  vault.trusted_devices.push_back(joined);
  kst::vault::FolderVaultBackend backend(folder);
  ASSERT_TRUE(kst::vault::vault_write_replace(backend, vault).ok());
  EXPECT_TRUE(test::wait_until([&] { return heard() == before + 1; }, std::chrono::seconds(10)));
}

// What other devices leave in the sync folder for this one and what the self-heal repaired reach
// the open page without a poll: an offer written into this device's offer box (another device's
// send while no LAN reaches it), a notice the self-heal records.
TEST_F(VaultWiringFixture, AnOpenPageHearsOfAnOfferInTheSyncFolderAndASelfHealNotice) {
  struct OpenMain final : test_support::InlineAppHandle {
    std::optional<bool> window_visible(std::string_view label) override {
      return label == "main" ? std::optional<bool>(true) : std::nullopt;
    }
    bool emit(std::string_view event, std::string_view payload) override {
      std::lock_guard l(m);
      events.push_back(std::string(event) + " " + std::string(payload));
      return true;
    }
    std::mutex m;
    std::vector<std::string> events;  // m
  };
  build_vault();
  prepare_sync_folder();
  ASSERT_TRUE(reach().start_sync_engine().value());
  auto handle = std::make_shared<OpenMain>();
  *state->shell.handle.lock() = handle;
  const auto config = state->settings->snapshot();
  const auto key = sync::sync_engine_session_key(wiring->host());
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  struct Case {
    std::string watch, read;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"lan-offers", "poll_incoming_lan_files",
       [&] {
         const std::string text = "notes for the desk";
         ASSERT_TRUE(kst::filesend::write_folder_offer(
                         *config->sync_root, config->device_id, "0b0b0b0b", "text/plain", "Laptop",
                         crypto::key_view(*key), "notes.txt",
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), clock)
                         .ok());
       }},
      {"selfheal", "selfheal_notice",
       [&] { wiring->self_heal()->record_notice("vault_entry", "It put this device back into the device list."); }},
  };
  for (const auto& c : cases) {
    // A minute's interval: within the wait below only a ring can bring the page's word.
    ASSERT_EQ(
        call(*commands, "page_watch",
             R"({"watch":")" + c.watch + R"(","every_ms":60000,"calls":[{"name":")" + c.read + R"(","args":{}}]})")
            .kind,
        commands::CommandReply::Kind::kResult);
    const auto read = call(*commands, c.read);
    ASSERT_EQ(read.kind, commands::CommandReply::Kind::kResult) << read.json;
  }
  for (const auto& c : cases) {
    const std::string heard_line = R"(page-watch-changed {"watch":")" + c.watch + R"("})";
    const auto heard = [&] {
      std::lock_guard l(handle->m);
      return std::count(handle->events.begin(), handle->events.end(), heard_line);
    };
    EXPECT_EQ(heard(), 0) << c.watch;
    c.change();
    EXPECT_TRUE(test::wait_until([&] { return heard() == 1; }, std::chrono::seconds(10))) << c.watch;
  }
  // What the page reads then is the offer the other device left.
  const auto offers = call(*commands, "poll_incoming_lan_files");
  EXPECT_NE(offers.json.find(R"("name":"notes.txt")"), std::string::npos) << offers.json;
}

// Every peer's unacknowledged deletions go; a device without a history makes none.
TEST_F(VaultWiringFixture, ClearingTheDeletionLedgerEmptiesItForEveryPeer) {
  ASSERT_NO_FATAL_FAILURE(build_vault());
  const auto db = *folders->data_dir() / "history.db";
  std::filesystem::remove(db);
  reach().pending_deletes_clear();
  EXPECT_FALSE(std::filesystem::exists(db));

  auto ledger = kst::history::open_pending_deletes_ledger(db);
  ASSERT_TRUE(ledger.ok()) << ledger.error().to_string();
  kst::history::pending_deletes_record(*ledger.value(), {"11111111", "22222222"}, "clip-a", 5);
  ASSERT_EQ(kst::history::pending_deletes_counts(*ledger.value()).size(), 2u);
  reach().pending_deletes_clear();
  EXPECT_TRUE(kst::history::pending_deletes_counts(*ledger.value()).empty());
}

// The journal lives in the settings folder; a file of the same name in the data folder is not it.
TEST_F(VaultWiringFixture, DeletingTheJournalRemovesTheSettingsFoldersFileAndEmptiesTheProcessSlot) {
  ASSERT_NO_FATAL_FAILURE(build_vault());
  const auto config = settings::config_dir(*folders);
  ASSERT_TRUE(config.ok()) << config.error().to_string();
  auto journal = mesh::membership_journal_open(*state->lan.membership, *folders, *state->settings->snapshot());
  ASSERT_NE(journal, nullptr);
  const auto file = kst::mesh::membership_journal_path(*config);
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto stranger = *folders->data_dir() / "membership.json";
  std::filesystem::create_directories(stranger.parent_path());
  test::write_file(stranger, "not the journal");
  ASSERT_TRUE(std::filesystem::exists(stranger));

  ASSERT_TRUE(reach().membership_journal_delete().ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(stranger));
  // The slot was emptied: the next open builds the journal afresh from the settings.
  auto again = mesh::membership_journal_open(*state->lan.membership, *folders, *state->settings->snapshot());
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again.get(), journal.get());
  EXPECT_TRUE(reach().membership_journal_delete().ok());
}

TEST_F(VaultWiringFixture, TheResetClearsTheAccountState) {
  build_vault();
  *state->runtime->vault_trust_notice.lock() = kst::vault::VaultTrustNotice{"stale_key", "removed"};
  state->shell.contacts.lock()->push_back(ContactEntry{"a@example.org", 1, true});
  EXPECT_TRUE(reach().stop_transfers_and_clear_state());
  EXPECT_TRUE(state->shell.contacts.lock()->empty());
  EXPECT_FALSE(state->runtime->vault_trust_notice.lock()->has_value());
}

}  // namespace
}  // namespace kst::desktop::app
