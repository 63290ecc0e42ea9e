#pragma once
// The pre-built slots of the tray menu: 8 recent-clip entries "clip-slot-0" .. "clip-slot-7" and 16
// send-to-device entries "send-slot-0" .. "send-slot-15". Each is created enabled, with an empty
// label and no accelerator; the tray refresh fills the labels from the history and the device list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kst::desktop::shell {

inline constexpr std::size_t kTrayClipSlots = 8;
inline constexpr std::size_t kTraySendSlots = 16;
inline constexpr std::string_view kTrayClipSlotPrefix = "clip-slot-";
inline constexpr std::string_view kTraySendSlotPrefix = "send-slot-";

struct TraySlotItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;

  friend bool operator==(const TraySlotItem&, const TraySlotItem&) = default;
};

TraySlotItem tray_clip_slot_item(std::size_t index);
TraySlotItem tray_send_slot_item(std::size_t index);
// All slots of each range, in index order.
std::vector<TraySlotItem> tray_clip_slot_items();
std::vector<TraySlotItem> tray_send_slot_items();

// The index of a menu event's id in a range ("clip-slot-3" -> 3); none for another id, for an index
// outside the range or for a number not written the way the slots write it ("clip-slot-03").
std::optional<std::size_t> tray_clip_slot_index(std::string_view id);
std::optional<std::size_t> tray_send_slot_index(std::string_view id);

// The menu label of one recent clip from its preview text: tabs and line breaks become spaces, white
// space is trimmed, at most 44 characters are kept ("..." marks a cut), and "(clip)" stands for
// nothing left.
std::string tray_clip_label(std::string_view preview);

// One change to a menu's slot entries. Slot n of a range always sits at `base + n` of its menu.
struct TraySlotEdit {
  enum class Kind : std::uint8_t { kSetText, kInsert, kRemove };
  Kind kind = Kind::kSetText;
  std::size_t slot = 0;
  std::size_t position = 0;  // for kInsert
  std::string label;         // for kSetText and kInsert

  friend bool operator==(const TraySlotEdit&, const TraySlotEdit&) = default;
};

// The edits that turn `shown` visible slots into one slot per label: relabels of the slots already
// shown, then inserts of the new slots in ascending order (each carrying its label, so no edit ever
// addresses an entry that is not in the menu yet), then removals from the last shown slot down.
std::vector<TraySlotEdit> tray_slot_diff(std::size_t shown, const std::vector<std::string>& labels, std::size_t base);

}  // namespace kst::desktop::shell
