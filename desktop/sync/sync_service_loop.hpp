#pragma once
// The "sync" thread's loop as the program runs it: the clipboard loop over the system clipboard,
// with history.db and the materialized folder of the data folder, joined to the history service.
// Each start of the loop fills the history service's slots from the engine it runs for (the loop's
// requests, the engine's keys for previews) and clears the in-memory queue, so the loop seeds it
// from history.db again; joining the loop's thread empties the slots.

#include <memory>

#include "desktop/history/history_service.hpp"
#include "desktop/sync/recent_history.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

class HistoryLinkedLoop final : public SyncLoopRunner {
 public:
  // `threads` starts the loop's thread and its helpers (the caller's launcher runs them under the
  // program's thread guard); `env.recent` and `env.history_shared` are the history service's.
  // `history` and `threads` outlive the loop.
  HistoryLinkedLoop(history::HistoryService& history, platform::ThreadLauncher& threads, SyncLoopEnv env);

  Result<std::unique_ptr<platform::ThreadHandle>> spawn(SyncLoopStart start) override;

 private:
  static SyncLoopEnv with_history(SyncLoopEnv env, history::HistoryService& history,
                                  const std::shared_ptr<SharedRecentHistory>& recent);
  void clear();

  history::HistoryService& history_;
  platform::Clipboard& clipboard_;
  std::shared_ptr<SharedRecentHistory> recent_;
  ClipboardSyncLoop loop_;
};

}  // namespace kst::desktop::sync
