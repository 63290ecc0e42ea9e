#pragma once
// The clip history of the running program: its service (desktop/history), the system clipboard
// and the files the sync feature's clipboard loop (desktop/sync/sync_service_loop) runs over, and
// the shell's windows and events as the history and duplicate-finder commands reach them.

#include <memory>

#include "core/base/clock.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/history/history_service.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/history_windows.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "platform/clipboard.hpp"
#include "platform/known_folders.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

struct HistoryWiringEnv {
  std::shared_ptr<AppState> state;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  std::unique_ptr<platform::Clipboard> clipboard;  // the system clipboard the loop watches
  bool verbose = false;
};

// The shell's windows by label, through the handle the shell stores in the state; without a
// handle (before the shell, or a shell without windows) nothing exists and every change fails.
class HandleHistoryWindows final : public history::HistoryWindows {
 public:
  explicit HandleHistoryWindows(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
  bool exists(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status close(std::string_view label) override;
  Status build(const history::HistoryWindowSpec& spec) override;

 private:
  std::shared_ptr<AppHandle> handle();
  std::weak_ptr<AppState> state_;
};

class HistoryWiring {
 public:
  explicit HistoryWiring(HistoryWiringEnv env);
  ~HistoryWiring();
  HistoryWiring(const HistoryWiring&) = delete;
  HistoryWiring& operator=(const HistoryWiring&) = delete;

  // What the clipboard loop runs over: the system clipboard, history.db and the materialized
  // folder of the data folder, the running copies; its threads start through `threads`.
  sync::SyncLoopEnv loop_env(platform::ThreadLauncher& threads);
  // The history service, the duplicate finder's page events and the dialogs' clip access.
  void fill_commands(AppCommandParts& parts);

  history::HistoryShared& shared() { return service_->shared(); }
  // The system clipboard the loop watches, for the program's own copies.
  platform::Clipboard& clipboard() { return *env_.clipboard; }
  const std::shared_ptr<history::HistoryService>& service() const { return service_; }

 private:
  class ShellEvents;
  class ClipAccess;

  HistoryWiringEnv env_;
  std::shared_ptr<history::HistoryService> service_;
  std::shared_ptr<ShellEvents> events_;
};

}  // namespace kst::desktop::app
