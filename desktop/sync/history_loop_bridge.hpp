#pragma once
// The sync loop as the history, file-clip, web and duplicate-finder commands reach it: their
// requests become the loop's own, their reply channels its reply functions (a request the loop
// drops closes its channel), and their recent-clips queue is the list the loop keeps.

#include <memory>

#include "desktop/history/history_loop.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/sync/loop_requests.hpp"
#include "desktop/sync/recent_history.hpp"
#include "desktop/sync/sync_loop_seam.hpp"

namespace kst::desktop::sync {

LoopRequest loop_request_from_history(history::HistoryLoopRequest request);

class HistoryLoopBridge final : public history::HistoryLoop {
 public:
  explicit HistoryLoopBridge(std::shared_ptr<SyncRequestQueue> queue) : queue_(std::move(queue)) {}
  bool post(history::HistoryLoopRequest request) override;

 private:
  std::shared_ptr<SyncRequestQueue> queue_;
};

}  // namespace kst::desktop::sync
