/*
 * Translates the history side's requests into the sync loop's own types and posts them to the
 * loop's queue. A request that wants an answer carries a sender, which is wrapped in a function
 * that takes the loop's reply, converts it back to the history type and sends it on. Requests thus
 * travel in through the visit and replies travel out through the wrapped senders.
 */
#include "desktop/sync/history_loop_bridge.hpp"


namespace kst::desktop::sync {

namespace {

// A move-only sender behind a copyable function: the channel closes when the function goes.
template <class Out, class In, class Convert>
std::function<void(In)> bridge_reply(history::LoopSender<Out> sender, Convert convert) {
  // std::function takes only copyable callables, so the sender is held by a shared_ptr: copies of
  // the function send on the same channel, and the last one to go destroys it.
  auto s = std::make_shared<history::LoopSender<Out>>(std::move(sender));
  return [s, convert](In v) { s->send(convert(std::move(v))); };
}

}  // namespace

LoopRequest loop_request_from_history(history::HistoryLoopRequest request) {
  // The request was taken by value and is visited as an lvalue, so the branches may move payloads
  // and senders out of it without copying the bytes.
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
          // The last alternative is reached by elimination: a request type added to the variant
          // without a branch of its own fails to compile here.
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

}  // namespace kst::desktop::sync
