#pragma once
// A settings runtime over a temporary folder, with in-memory shortcut, start-at-login, engine and
// tray stand-ins that record what they are told, and a memory log.

#include <memory>
#include <vector>

#include "core/base/log.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings::test_support {

struct RecordingEngine final : SyncRequestSink {
  bool post(SyncLoopRequest r) override {
    requests.push_back(std::move(r));
    return true;
  }
  std::vector<SyncLoopRequest> requests;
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
  SettingsRuntime rt{*store, live, engine_slot, tray_slot, hotkey, [this] { ++picker_opened; }, autostart};
};

}  // namespace kst::desktop::settings::test_support
