#pragma once
// What the tray's clicks do in the rest of the program: pause and resume syncing, put a recent
// clip back on the clipboard, start a file send to a contact. The clicks arrive on the event
// loop; a quick clip and a send run off it (the clipboard write needs the loop, and a send waits
// for dialogs), the pause toggle saves at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/tray_menu.hpp"
#include "desktop/shell/tray_send_files.hpp"

namespace kst::desktop::shell {

class TrayActions {
 public:
  virtual ~TrayActions() = default;
  // Saves the setting; the settings' subscribers tell the sync engine and move the tick.
  virtual Status set_paused(bool paused) = 0;
  // The sync loop's newest clips that the tray shows (tray_clip_shown), newest first, at most `most`:
  // the list may hold the whole history, which the menu's few rows need not copy.
  virtual std::vector<TrayClip> recent_clips(std::size_t most) = 0;
  // The recent clip with that id, while the list still holds it.
  virtual std::optional<TrayClip> recent_clip(std::uint64_t id) = 0;
  // Grows with every change of the recent clips; the tray refresh compares it with its last pass.
  virtual std::uint64_t recent_changes() = 0;
  // Every later change of the recent clips also rings `bell` (nothing while no history runs).
  virtual void pass_recent_changes_to(std::weak_ptr<ChangeBell> bell) = 0;
  virtual Result<Bytes> load_clip(std::string_view name) = 0;
  virtual Status activate_clipboard(std::string_view mime, Bytes payload) = 0;
  // Starts the send-files task to that contact; it runs on its own.
  virtual void send_files(std::string email) = 0;
};

using TraySpawn = std::function<void(std::function<void()>)>;

// The menu's hooks over `actions` (all but the Quit). The pause toggle reads `paused` and sets the opposite ("error:
// pause toggle: <error>"); a quick clip finds its id among the recent clips, loads the payload
// ("error: tray quick-clip: <error>") and puts it on the clipboard ("error: tray quick-clip
// activation: <error>"), on a task of `spawn`.
TrayMenuHooks tray_menu_hooks(std::shared_ptr<settings::SettingsStore> settings, std::shared_ptr<TrayActions> actions,
                              TraySpawn spawn);

// The running program's actions: the settings store, the history runtime once the sync loop has
// one (until then a quick clip fails with "Sync engine is not running."), and the send-files task.
struct ProgramTrayActionsEnv {
  std::shared_ptr<settings::SettingsStore> settings;
  std::function<std::shared_ptr<history::HistoryRuntime>()> history;
  TraySendServices send;
  TraySpawn spawn;
};
std::shared_ptr<TrayActions> make_program_tray_actions(ProgramTrayActionsEnv env);

}  // namespace kst::desktop::shell
