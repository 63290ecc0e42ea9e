#pragma once
// Everything the sync loop can be asked, besides the settings changes: polls, clears, deletions,
// pins, copies to the clipboard, web captures, file clips, and the clips and markers LAN peers
// hand in. A request that needs an answer carries its reply function; the loop calls it from the
// sync thread, and dropping the request unanswered drops the function (a channel behind it closes).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "desktop/settings/engine_requests.hpp"

namespace kst::desktop::sync {

struct PollNowRequest {};
struct ClearRemoteHistoryRequest {};
struct ClearThisDeviceRequest {};

struct ActivationReply {
  std::optional<std::string> error;  // none: on the clipboard
};
// Dropped without an answer when taken at or after `deadline` (the injected clock's monotonic time).
struct ActivateClipboardRequest {
  std::function<void(ActivationReply)> reply;
  std::string mime;
  Bytes payload;
  std::chrono::steady_clock::time_point deadline;
};

struct LanClipReceivedRequest {
  std::string name;
  Bytes sealed;
};
struct SecondCopyFetchedRequest {
  std::string name;
  std::optional<Bytes> sealed;  // none: no peer had one
};
struct MarkerEvent {
  std::string name;
  std::string kind;  // a word of kst::history::MarkerKind
  std::uint64_t ts = 0;
  friend bool operator==(const MarkerEvent&, const MarkerEvent&) = default;
};
struct LanMarkersRequest {
  std::vector<MarkerEvent> markers;
};

struct SendFileRequest {
  std::string file_name;
  Bytes bytes;
};
struct SelectedFile {
  std::string name;
  std::string mime;
  Bytes bytes;
};
struct FileSelectionRequest {
  std::vector<SelectedFile> files;
};

struct WebCaptureReply {
  std::string name;
  bool duplicate = false;
  std::optional<std::string> error;
};
struct WebCaptureRequest {
  std::function<void(WebCaptureReply)> reply;
  std::string mime;
  Bytes payload;
};

struct DeleteEverywhereRequest {
  std::string name;
};
struct DeleteOnThisDeviceRequest {
  std::string name;
};
// Progress {final false, done = names handled, total} after every 100th name, then one
// {final true, done = deleted, total = failed}.
struct BatchDeleteMessage {
  bool final = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const BatchDeleteMessage&, const BatchDeleteMessage&) = default;
};
struct DeleteBatchRequest {
  std::function<void(BatchDeleteMessage)> reply;
  std::vector<std::string> names;
  bool everywhere = true;  // false: on this device only
};
struct SetPinnedRequest {
  std::string name;
  bool pinned = false;
};

using LoopRequest =
    std::variant<settings::SyncLoopRequest, PollNowRequest, ClearRemoteHistoryRequest, ClearThisDeviceRequest,
                 ActivateClipboardRequest, LanClipReceivedRequest, SecondCopyFetchedRequest, LanMarkersRequest,
                 SendFileRequest, FileSelectionRequest, WebCaptureRequest, DeleteEverywhereRequest,
                 DeleteOnThisDeviceRequest, DeleteBatchRequest, SetPinnedRequest>;

}  // namespace kst::desktop::sync
