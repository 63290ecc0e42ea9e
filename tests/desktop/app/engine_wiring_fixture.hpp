#pragma once
// The program's engine over memory folders, a memory credential store and no hardware key, for
// the wiring tests: a device that is set up (a version 3 vault in a temporary sync folder, its key
// cached through the keyguard) on demand, and commands answered through the real dispatcher.

#include <gtest/gtest.h>

#include <future>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/app/engine_wiring.hpp"
#include "desktop/app/program_services.hpp"
#include "desktop/settings/settings_service.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/draining_sync_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {

class WiringNotifications final : public shell::ShellFacilities {
 public:
  Status build_tray_menu(std::string_view) override { return {}; }
  void tray_menu_refresh() override {}
  Status build_tray_icon(std::string_view, std::string_view) override { return {}; }
  Status hotkey_register(std::string_view) override { return {}; }
  bool window_exists(std::string_view) override { return false; }
  void show_main_window() override {}
  void notify(std::string_view title, std::string_view body) override {
    notes.push_back(std::string(title) + "|" + std::string(body));
  }
  void emit(std::string_view, std::string) override {}
  std::vector<std::string> notes;
};

struct EngineWiringFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  platform::MemoryCredentialStore credentials;
  std::shared_ptr<platform::MemoryHardwareKeyPlatform> hw = std::make_shared<platform::MemoryHardwareKeyPlatform>();
  platform::MemoryThreadLauncher threads;
  test::DrainingSyncLoop draining_loop{threads};
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  std::shared_ptr<AppState> state;
  std::unique_ptr<EngineWiring> wiring;
  platform::TcpNetwork* lan_network = nullptr;  // none: the engine starts no LAN mesh
  std::unique_ptr<service::ServiceList> services;

  void SetUp() override {
    previous = set_log_sink(log);
    hw->set_faults({.open_provider = platform::AlwaysFails{}});
    auto store = settings::SettingsStore::open(*folders);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    state = app_state_new(std::shared_ptr<settings::SettingsStore>(std::move(store).value()), nullptr, nullptr);
  }
  void TearDown() override {
    services.reset();
    wiring.reset();
    set_log_sink(previous);
  }

  // The wiring over `loop` (none: a loop that drains its requests).
  void build_wiring(sync::SyncLoopRunner* loop = nullptr) {
    EngineWiringEnv env;
    env.state = state;
    env.folders = folders.get();
    env.clock = &clock;
    env.credentials = &credentials;
    env.hardware = hw;
    env.threads = &threads;
    env.loop = loop ? loop : &draining_loop;
    env.lan_network = lan_network;
    wiring = std::make_unique<EngineWiring>(std::move(env));
  }

  // What a set-up device has: a version 3 vault in the sync folder with this device as member and
  // its key cached through the keyguard.
  void prepare_sync_folder() {
    const auto shared = tmp / "shared" / "Kestralon";
    std::filesystem::create_directories(shared);
    auto secret = wiring->device_keys().load_vault_device_key();
    ASSERT_TRUE(secret.ok()) << secret.error().to_string();
    auto created = kst::vault::vault_create_v3(kst::vault::device_public_key(*secret), "this desk", clock).value();
    auto folder = kst::vault::sync_folder_open(shared).value();
    ASSERT_TRUE(kst::vault::vault_write_create_only_local(folder, created.vault).ok());
    ASSERT_TRUE(wiring->device_keys().store_vault_key(created.key).ok());
    ASSERT_TRUE(state->settings
                    ->change([&](settings::AppConfig& c) {
                      c.sync_mode = "folder";
                      c.sync_root = shared;
                      c.lan_enabled = false;
                    })
                    .ok());
  }

  SetupEnv setup_env(std::shared_ptr<shell::ShellFacilities> shell) {
    SetupEnv env;
    env.state = state;
    env.shell = std::move(shell);
    wiring->fill_setup(env);
    return env;
  }

  // Starts the program's services over these folders and this clock, as start-up does, and hands
  // their families to `parts`; they stop in TearDown, after the commands the test made.
  AppCommandParts& with_services(AppCommandParts& parts) {
    service::ServiceContext context;
    context.clock = &clock;
    context.settings = state->settings;
    context.folders = folders.get();
    context.threads = &threads;
    services = program_services_start(std::move(context), *state, parts).value();
    return parts;
  }
  settings::SettingsService& settings_service() { return *services->find<settings::SettingsService>(); }

  // The command's reply through the dispatcher, waited for up to 10 s.
  static commands::CommandReply call(AppCommands& commands, const std::string& name,
                                     const std::string& args_json = "{}") {
    auto answered = std::make_shared<std::promise<commands::CommandReply>>();
    auto future = answered->get_future();
    commands.ipc_dispatch(commands::CommandCall{name, json::parse(args_json).value(), "main"},
                          [answered](commands::CommandReply r) { answered->set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  std::string get_status(AppCommands& commands) {
    auto reply = call(commands, "get_status");
    EXPECT_EQ(reply.kind, commands::CommandReply::Kind::kResult) << reply.json;
    return reply.json;
  }
};

}  // namespace kst::desktop::app
