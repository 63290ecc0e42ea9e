#pragma once
// What the history, file-clip, web and duplicate-finder commands ask of the sync loop, which owns
// the system clipboard and the writing connection to history.db. A command posts a request and,
// where it needs an answer, waits on the channel the request carries. With no loop running the
// slot is empty and a request is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/guarded.hpp"
#include "desktop/history/loop_channel.hpp"

namespace kst::desktop::history {

struct PinChangeRequest {
  std::string name;
  bool pinned = false;
};
struct DeleteEverywhereRequest {
  std::string name;
};
struct DeleteLocalRequest {
  std::string name;
};

// The answer of a clipboard activation: none for success, else the error text.
struct ActivationReply {
  std::optional<std::string> error;
};
// The loop drops a request it takes after `deadline` without answering or touching the clipboard.
struct ActivateClipboardRequest {
  LoopSender<ActivationReply> reply;
  std::string mime;
  Bytes payload;
  std::chrono::steady_clock::time_point deadline;
};

struct ApprovedFile {
  std::string name;
  std::string mime;
  Bytes bytes;
};
// Committed by the loop as one multi-file clip of this device.
struct ApprovedFileSelectionRequest {
  std::vector<ApprovedFile> files;
};

// A clip added from a browser, stored and published like a local capture.
struct WebCaptureReply {
  std::string id;
  bool duplicate = false;
  std::optional<std::string> error;
};
struct WebCaptureRequest {
  std::string mime;
  Bytes payload;
  LoopSender<WebCaptureReply> reply;
};

// The batch deletion's messages: progress after every 100 names, then one final count.
struct BatchDeleteMessage {
  bool final = false;
  std::uint64_t done = 0;   // progress: names handled; final: deleted
  std::uint64_t total = 0;  // progress: names in the batch; final: failed
};
struct DeleteBatchRequest {
  std::vector<std::string> names;
  bool everywhere = false;
  LoopSender<BatchDeleteMessage> reply;
};

using HistoryLoopRequest =
    std::variant<PinChangeRequest, DeleteEverywhereRequest, DeleteLocalRequest, ActivateClipboardRequest,
                 ApprovedFileSelectionRequest, WebCaptureRequest, DeleteBatchRequest>;

// The sync loop's end of the request channel; the loop implements it.
class HistoryLoop {
 public:
  virtual ~HistoryLoop() = default;
  // Queues the request in order; false when the loop has gone (the request is dropped).
  virtual bool post(HistoryLoopRequest request) = 0;
};

using HistoryLoopSlot = Guarded<std::shared_ptr<HistoryLoop>>;

enum class LoopSend : std::uint8_t { kSent, kNoLoop, kLoopGone, kBusy };

// Posts to the running loop. A poisoned slot answers kBusy; an empty one kNoLoop.
LoopSend history_loop_send(HistoryLoopSlot& slot, HistoryLoopRequest request);

}  // namespace kst::desktop::history
