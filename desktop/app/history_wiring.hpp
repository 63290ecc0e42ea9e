#pragma once
// The clip history of the running program, made before the services start because the sync
// feature's clipboard loop (desktop/sync/sync_service_loop) is built over it: its service
// (desktop/history, which takes its windows and its other services at start), and the system
// clipboard and the files the loop runs over.

#include <memory>

#include "core/base/clock.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/history/history_service.hpp"
#include "desktop/history/history_state.hpp"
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
  // The history service, and its runtime for the tray.
  void fill_commands(AppCommandParts& parts);

  history::HistoryShared& shared() { return service_->shared(); }
  // The system clipboard the loop watches, for the program's own copies.
  platform::Clipboard& clipboard() { return *env_.clipboard; }
  const std::shared_ptr<history::HistoryService>& service() const { return service_; }

 private:
  HistoryWiringEnv env_;
  std::shared_ptr<history::HistoryService> service_;
};

}  // namespace kst::desktop::app
