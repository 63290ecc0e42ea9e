#pragma once
// A settings runtime over a temporary folder, with in-memory shortcut, start-at-login, engine and
// tray stand-ins that record what they are told, a memory log, and the settings commands' table
// over the runtime and a status source, for calls as the pages make them.

#include <memory>
#include <vector>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/settings_command_table.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/settings_subscribers.hpp"
#include "desktop/sync/sync_service_settings.hpp"
#include "platform/memory/autostart_memory.hpp"
#include "platform/memory/global_hotkey_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings::test_support {

struct RecordingEngine final : SyncRequestSink {
  bool post(SyncLoopRequest r) override {
    requests.push_back(std::move(r));
    return true;
  }
  std::vector<SyncLoopRequest> requests;
};

struct FixedStatus final : StatusSource {
  void vault_heal_retry_if_no_proof() override {}
  commands::StatusSnapshot build_status_snapshot() override {
    commands::StatusSnapshot s;
    s.device_id = "d1";
    return s;
  }
};

struct RecordingTray final : TrayPauseItem {
  void set_checked(bool c) override { checks.push_back(c); }
  std::vector<bool> checks;
};

struct SettingsFixture {
  SettingsFixture() {
    previous_log = set_log_sink(log);
    *engine_slot.lock() = engine;
    *tray_slot.lock() = tray;
  }
  ~SettingsFixture() { set_log_sink(previous_log); }

  std::filesystem::path file() const { return tmp / "cfg" / "config.json"; }
  AppConfig on_disk() const { return deserialize_settings(test::read_file(file())).value(); }
  // Makes every later save fail: the file's name is taken by a folder.
  void break_saves() {
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "x");
  }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "cfg", .data = tmp / "data", .downloads = tmp / "dl"});
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_log;
  std::unique_ptr<SettingsStore> store = SettingsStore::open(*folders).value();
  LiveSettings live;
  EngineRequestSlot engine_slot;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  TrayPauseSlot tray_slot;
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  platform::MemoryGlobalHotkey hotkey;
  platform::MemoryAutostart autostart;
  int picker_opened = 0;
  SettingsRuntime rt{*store, live, tray_slot, hotkey, [this] { ++picker_opened; }, autostart};
  // As in the program: the settings' own subscribers, then the sync service's reaction.
  std::vector<SettingsStore::Subscription> subscriptions = [this] {
    auto out = subscribe_settings_runtime(rt);
    out.push_back(store->subscribe([this](const AppConfig& before, const AppConfig& after) {
      sync::sync_settings_follow(engine_slot, before, after);
    }));
    return out;
  }();

  // One synchronous call through the table: its answer; the recent-problems list in `problems`.
  commands::CommandReply call(std::string name, std::string_view args) {
    commands::CommandCall c{std::move(name), json::parse(args).value(), "main"};
    const commands::CommandEntry* entry = commands.find(c.name);
    if (!entry) return {commands::CommandReply::Kind::kText, "not found"};
    return commands.run(*entry, c);
  }
  std::vector<std::string> problems;
  FixedStatus status;
  commands::CommandRegistry commands =
      commands::CommandRegistry::build(settings_command_entries(rt, status), [this](std::string_view ctx,
                                                                                    std::string_view text) {
        problems.push_back(std::string(ctx) + "|" + std::string(text));
      }).value();
};

}  // namespace kst::desktop::settings::test_support
