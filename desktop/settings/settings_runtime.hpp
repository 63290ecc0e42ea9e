#pragma once
// What the settings commands reach besides the settings record: the running copies that other
// threads read without the settings lock, the tray's pause item, the global shortcut and start at
// login. The application state owns them; the commands borrow them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/guarded.hpp"
#include "desktop/settings/engine_requests.hpp"
#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/settings/settings_records.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/autostart.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::settings {

// Copies of settings kept for readers on other threads.
struct LiveSettings {
  std::atomic<bool> notifications{true};
  std::atomic<SensitiveMode> sensitive_mode{SensitiveMode::kOff};
  Guarded<CompiledPatterns> ignore_patterns;
  Guarded<std::optional<std::filesystem::path>> save_dir;
};

// The tray menu's "Pause clipboard syncing" item; the shell sets its check mark on the window
// event loop and ignores a failure there.
class TrayPauseItem {
 public:
  virtual ~TrayPauseItem() = default;
  virtual void set_checked(bool checked) = 0;
};
using TrayPauseSlot = Guarded<std::shared_ptr<TrayPauseItem>>;

struct SettingsRuntime {
  SettingsStore& store;
  LiveSettings& live;
  TrayPauseSlot& tray_pause;
  platform::GlobalHotkey& hotkey;
  std::function<void()> on_hotkey;  // what the shortcut does: open the clip picker
  platform::Autostart& autostart;
  std::string app_version;  // the application context's package version; empty: the build's
};

}  // namespace kst::desktop::settings
