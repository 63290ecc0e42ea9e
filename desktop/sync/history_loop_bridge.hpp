#pragma once
// The sync loop as the history, file-clip, web and duplicate-finder commands reach it: their
// requests become the loop's own, their reply channels its reply functions (a request the loop
// drops closes its channel), and their recent-clips queue is the list the loop keeps.

#include <map>
#include <memory>
#include <mutex>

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

// The history commands' queue behind the loop's list interface.
class SharedRecentHistory final : public RecentHistory {
 public:
  explicit SharedRecentHistory(history::HistoryShared& shared) : shared_(shared) {}
  void push(RecentClip clip, std::size_t limit) override;
  void remove(const std::vector<std::string>& names) override;
  void clear() override;
  void set_pinned(const std::string& name, bool pinned) override;
  std::optional<kst::sync::PreviousCapture> newest() override;
  std::optional<std::string> name_for_content(const std::string& mime, const crypto::Bytes32& digest) override;

 private:
  history::HistoryShared& shared_;
  std::mutex m_;
  std::map<std::string, crypto::Bytes32, std::less<>> content_;  // name -> payload digest
};

}  // namespace kst::desktop::sync
