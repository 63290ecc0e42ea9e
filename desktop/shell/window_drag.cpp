/*
 * Turns the steps of a drag into named events with JSON payloads. Two flags hold the state:
 * inside_ is set by motion(), and dropping_ spans the time from drop_begin() to drop().
 */
#include "desktop/shell/window_drag.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::shell {

json::RecordSpec kst_record(const DragPositionPayload*) {
  using namespace kst::json;
  return record("DragPositionPayload", field("position", &DragPositionPayload::position));
}

json::RecordSpec kst_record(const DragDropPayload*) {
  using namespace kst::json;
  return record("DragDropPayload", field("paths", &DragDropPayload::paths),
                field("position", &DragDropPayload::position));
}

DragEvent WindowDragTracker::motion(BridgePosition at) {
  const bool entering = !inside_;
  inside_ = true;
  // A motion after drop_begin() calls the pending drop off, so a later drop() gives nothing.
  dropping_ = false;
  return DragEvent{entering ? kDragEnterEvent : kDragOverEvent, json::record_encode(DragPositionPayload{at})};
}

std::optional<DragEvent> WindowDragTracker::leave() {
  // During a drop inside_ stays set; drop() clears it.
  if (!inside_ || dropping_) return std::nullopt;
  inside_ = false;
  return DragEvent{kDragLeaveEvent, "null"};
}

bool WindowDragTracker::drop_begin() {
  if (!inside_) return false;
  dropping_ = true;
  return true;
}

std::optional<DragEvent> WindowDragTracker::drop(std::vector<std::string> paths, BridgePosition at) {
  if (!dropping_) return std::nullopt;
  // With both flags cleared, the next motion() counts as an enter again.
  inside_ = false;
  dropping_ = false;
  return DragEvent{kDragDropEvent, json::record_encode(DragDropPayload{std::move(paths), at})};
}

}  // namespace kst::desktop::shell
