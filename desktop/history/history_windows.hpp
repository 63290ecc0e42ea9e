#pragma once
// The clip picker and the duplicate finder's window as the history commands drive them, through
// the shell's windows (which implement `HistoryWindows`), and the tray's recent-clip labels.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/history/history_state.hpp"

namespace kst::desktop::history {

struct HistoryWindowSpec {
  std::string label;
  std::string page;
  std::string title;
  std::uint32_t width = 0, height = 0;          // inner size, logical pixels
  std::uint32_t min_width = 0, min_height = 0;  // 0: no minimum
  friend bool operator==(const HistoryWindowSpec&, const HistoryWindowSpec&) = default;
};

// The windows by label. Operations on a missing window fail; callers ignore what the Parts of
// the window say to ignore.
class HistoryWindows {
 public:
  virtual ~HistoryWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Status build(const HistoryWindowSpec& spec) = 0;
};

HistoryWindowSpec picker_window_spec();

// The global shortcut's press: hides a visible picker, shows and focuses a hidden one, builds a
// missing one.
void show_picker_window(HistoryWindows& windows);
void hide_picker(HistoryWindows& windows);
void close_dedupe_window(HistoryWindows& windows);

inline constexpr std::size_t kTrayClipLabelChars = 44;

// The entry's preview on one line, trimmed, cut to 44 characters ("..." when cut), "(clip)" when
// nothing is left.
std::string tray_clip_label(const HistoryEntry& entry);
// The first `limit` text and PNG entries of the queue as (id, label).
std::vector<std::pair<std::uint64_t, std::string>> tray_clip_slot_labels(const std::deque<HistoryEntry>& queue,
                                                                         std::size_t limit);

}  // namespace kst::desktop::history
