#include "desktop/history/history_windows.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"

namespace kst::desktop::history {

namespace {
constexpr std::string_view kPickerLabel = "picker";
constexpr std::string_view kDedupeWindowLabel = "dedupe";
}  // namespace

HistoryWindowSpec picker_window_spec() { return {"picker", "picker.html", "Kestralon Clips", 380, 440, 0, 0}; }

void show_picker_window(HistoryWindows& windows) {
  if (windows.exists(kPickerLabel)) {
    auto visible = windows.is_visible(kPickerLabel);
    if (!visible) return;
    if (visible.value()) {
      (void)windows.hide(kPickerLabel);
    } else {
      (void)windows.show(kPickerLabel);
      (void)windows.focus(kPickerLabel);
    }
    return;
  }
  Status built = windows.build(picker_window_spec());
  if (!built) log_line("error: open picker: " + built.error().message());
}

void hide_picker(HistoryWindows& windows) {
  if (windows.exists(kPickerLabel)) (void)windows.hide(kPickerLabel);
}

void close_dedupe_window(HistoryWindows& windows) {
  if (windows.exists(kDedupeWindowLabel)) (void)windows.close(kDedupeWindowLabel);
}

std::string tray_clip_label(const HistoryEntry& entry) {
  std::u32string cps = utf8::code_points(entry.preview);
  for (auto& c : cps)
    if (c == U'\t' || c == U'\n' || c == U'\r') c = U' ';
  std::size_t b = 0, e = cps.size();
  while (b < e && utf8::is_white_space(cps[b])) ++b;
  while (e > b && utf8::is_white_space(cps[e - 1])) --e;
  std::string out;
  const std::size_t n = std::min(e - b, kTrayClipLabelChars);
  for (std::size_t i = b; i < b + n; ++i) utf8::append(out, cps[i]);
  if (e - b > kTrayClipLabelChars) return out + "...";
  if (out.empty()) return "(clip)";
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> tray_clip_slot_labels(const std::deque<HistoryEntry>& queue,
                                                                         std::size_t limit) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& e : queue) {
    if (out.size() >= limit) break;
    if (e.mime == format::kMimeText || e.mime == format::kMimePng) out.emplace_back(e.id, tray_clip_label(e));
  }
  return out;
}

}  // namespace kst::desktop::history
