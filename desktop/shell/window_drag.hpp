#pragma once
// Files dragged from the desktop onto the main window become page events: "kst://drag-enter" and
// "kst://drag-over" with the pointer position, one "kst://drag-drop" with every dropped path, and
// "kst://drag-leave" (null) when the drag leaves or is cancelled. Positions are physical pixels
// relative to the window's client area. The toolkit reports a leave right before every drop; the
// tracker swallows that one, so a drop is never followed by a leave.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/web_bridge_builtins.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kDragEnterEvent = "kst://drag-enter";
inline constexpr std::string_view kDragOverEvent = "kst://drag-over";
inline constexpr std::string_view kDragDropEvent = "kst://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "kst://drag-leave";

struct DragPositionPayload {
  BridgePosition position;
};
json::RecordSpec kst_record(const DragPositionPayload*);

struct DragDropPayload {
  std::vector<std::string> paths;
  BridgePosition position;
};
json::RecordSpec kst_record(const DragDropPayload*);

struct DragEvent {
  std::string_view name;
  std::string payload_json;
  friend bool operator==(const DragEvent&, const DragEvent&) = default;
};

class WindowDragTracker {
 public:
  // The first motion of a drag enters, the next ones move over.
  DragEvent motion(BridgePosition at);
  // None when no drag is in the window (or it is being dropped).
  std::optional<DragEvent> leave();
  // The drop starts: false when no drag was in. Its data arrives later, through drop().
  bool drop_begin();
  // None unless a drop was begun.
  std::optional<DragEvent> drop(std::vector<std::string> paths, BridgePosition at);
  bool inside() const { return inside_; }
  bool dropping() const { return dropping_; }

 private:
  bool inside_ = false;
  bool dropping_ = false;
};

}  // namespace kst::desktop::shell
