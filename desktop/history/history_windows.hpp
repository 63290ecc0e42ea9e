#pragma once
// The clip picker and the duplicate finder's window as the history commands drive them, through
// the shell's windows (which implement `HistoryWindows`).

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

// The windows by label. Operations on a missing window fail; callers ignore the failures a
// window's own notes say to ignore.
class HistoryWindows {
 public:
  virtual ~HistoryWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Status build(const HistoryWindowSpec& spec) = 0;
};

void hide_picker(HistoryWindows& windows);
void close_dedupe_window(HistoryWindows& windows);

}  // namespace kst::desktop::history
