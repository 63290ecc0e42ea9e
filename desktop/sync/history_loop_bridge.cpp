#include "desktop/sync/history_loop_bridge.hpp"

#include <algorithm>
#include <set>

namespace kst::desktop::sync {

namespace {

// A move-only sender behind a copyable function: the channel closes when the function goes.
template <class Out, class In, class Convert>
std::function<void(In)> bridge_reply(history::LoopSender<Out> sender, Convert convert) {
  auto s = std::make_shared<history::LoopSender<Out>>(std::move(sender));
  return [s, convert](In v) { s->send(convert(std::move(v))); };
}

}  // namespace

LoopRequest loop_request_from_history(history::HistoryLoopRequest request) {
  return std::visit(
      [](auto& r) -> LoopRequest {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, history::PinChangeRequest>) {
          return SetPinnedRequest{r.name, r.pinned};
        } else if constexpr (std::is_same_v<T, history::DeleteEverywhereRequest>) {
          return DeleteEverywhereRequest{r.name};
        } else if constexpr (std::is_same_v<T, history::DeleteLocalRequest>) {
          return DeleteOnThisDeviceRequest{r.name};
        } else if constexpr (std::is_same_v<T, history::ActivateClipboardRequest>) {
          return ActivateClipboardRequest{
              bridge_reply<history::ActivationReply, ActivationReply>(
                  std::move(r.reply), [](ActivationReply a) { return history::ActivationReply{std::move(a.error)}; }),
              std::move(r.mime), std::move(r.payload), r.deadline};
        } else if constexpr (std::is_same_v<T, history::ApprovedFileSelectionRequest>) {
          FileSelectionRequest out;
          for (auto& f : r.files)
            out.files.push_back(SelectedFile{std::move(f.name), std::move(f.mime), std::move(f.bytes)});
          return out;
        } else if constexpr (std::is_same_v<T, history::WebCaptureRequest>) {
          return WebCaptureRequest{
              bridge_reply<history::WebCaptureReply, WebCaptureReply>(
                  std::move(r.reply),
                  [](WebCaptureReply w) {
                    return history::WebCaptureReply{std::move(w.name), w.duplicate, std::move(w.error)};
                  }),
              std::move(r.mime), std::move(r.payload)};
        } else {
          static_assert(std::is_same_v<T, history::DeleteBatchRequest>);
          return DeleteBatchRequest{bridge_reply<history::BatchDeleteMessage, BatchDeleteMessage>(
                                        std::move(r.reply),
                                        [](BatchDeleteMessage m) {
                                          return history::BatchDeleteMessage{m.final, m.done, m.total};
                                        }),
                                    std::move(r.names), r.everywhere};
        }
      },
      request);
}

bool HistoryLoopBridge::post(history::HistoryLoopRequest request) {
  return queue_->post_request(loop_request_from_history(std::move(request)));
}

void SharedRecentHistory::push(RecentClip clip, std::size_t limit) {
  if (clip.content) {
    std::lock_guard l(m_);
    content_[clip.name] = *clip.content;
  }
  history::HistoryEntry e;
  e.id = shared_.next_id.fetch_add(1);
  e.name = clip.name;
  e.ts = clip.time_ms;
  e.device = clip.device;
  e.mime = clip.mime;
  e.preview = clip.preview;
  e.saved = clip.saved;
  e.saved_path = clip.saved_path;
  e.pinned = clip.pinned;
  std::vector<std::string> dropped;
  {
    auto q = shared_.recent.lock();
    std::erase_if(*q, [&](const history::HistoryEntry& x) { return x.name == e.name; });
    q->push_front(std::move(e));
    while (limit > 0 && q->size() > limit) {
      auto victim = std::find_if(q->rbegin(), q->rend(), [](const history::HistoryEntry& x) { return !x.pinned; });
      if (victim == q->rend()) break;
      dropped.push_back(victim->name);
      q->erase(std::next(victim).base());
    }
  }
  std::lock_guard l(m_);
  for (const auto& n : dropped) content_.erase(n);
}

void SharedRecentHistory::remove(const std::vector<std::string>& names) {
  const std::set<std::string, std::less<>> gone(names.begin(), names.end());
  {
    auto q = shared_.recent.lock();
    std::erase_if(*q, [&](const history::HistoryEntry& x) { return gone.contains(x.name); });
  }
  shared_.history_change_count.fetch_add(1);
  std::lock_guard l(m_);
  for (const auto& n : names) content_.erase(n);
}

void SharedRecentHistory::clear() {
  shared_.recent.lock()->clear();
  shared_.history_change_count.fetch_add(1);
  std::lock_guard l(m_);
  content_.clear();
}

void SharedRecentHistory::set_pinned(const std::string& name, bool pinned) {
  auto q = shared_.recent.lock();
  for (auto& x : *q)
    if (x.name == name) x.pinned = pinned;
}

std::optional<kst::sync::PreviousCapture> SharedRecentHistory::newest() {
  auto q = shared_.recent.lock();
  if (q->empty()) return std::nullopt;
  const auto& x = q->front();
  return kst::sync::PreviousCapture{x.name, x.device, x.mime, x.ts, x.pinned};
}

std::optional<std::string> SharedRecentHistory::name_for_content(const std::string& mime,
                                                                 const crypto::Bytes32& digest) {
  std::vector<std::string> candidates;
  {
    auto q = shared_.recent.lock();
    for (const auto& x : *q)
      if (x.mime == mime) candidates.push_back(x.name);
  }
  std::lock_guard l(m_);
  for (const auto& n : candidates)
    if (auto it = content_.find(n); it != content_.end() && it->second == digest) return n;
  return std::nullopt;
}

}  // namespace kst::desktop::sync
