#include "desktop/history/history_windows.hpp"

namespace kst::desktop::history {

namespace {
constexpr std::string_view kPickerLabel = "picker";
constexpr std::string_view kDedupeWindowLabel = "dedupe";
}  // namespace

void hide_picker(HistoryWindows& windows) {
  if (windows.exists(kPickerLabel)) (void)windows.hide(kPickerLabel);
}

void close_dedupe_window(HistoryWindows& windows) {
  if (windows.exists(kDedupeWindowLabel)) (void)windows.close(kDedupeWindowLabel);
}

}  // namespace kst::desktop::history
