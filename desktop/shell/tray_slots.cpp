#include "desktop/shell/tray_slots.hpp"

#include <charconv>

#include "core/base/utf8.hpp"

namespace kst::desktop::shell {
namespace {

TraySlotItem slot_item(std::string_view prefix, std::size_t index) {
  TraySlotItem item;
  item.id = std::string(prefix) + std::to_string(index);
  return item;
}

std::vector<TraySlotItem> slot_items(std::string_view prefix, std::size_t count) {
  std::vector<TraySlotItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) items.push_back(slot_item(prefix, i));
  return items;
}

std::optional<std::size_t> slot_index(std::string_view id, std::string_view prefix, std::size_t count) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size() || index >= count) return std::nullopt;
  return index;
}

}  // namespace

TraySlotItem tray_clip_slot_item(std::size_t index) { return slot_item(kTrayClipSlotPrefix, index); }
TraySlotItem tray_send_slot_item(std::size_t index) { return slot_item(kTraySendSlotPrefix, index); }
std::vector<TraySlotItem> tray_clip_slot_items() { return slot_items(kTrayClipSlotPrefix, kTrayClipSlots); }
std::vector<TraySlotItem> tray_send_slot_items() { return slot_items(kTraySendSlotPrefix, kTraySendSlots); }

std::optional<std::size_t> tray_clip_slot_index(std::string_view id) {
  return slot_index(id, kTrayClipSlotPrefix, kTrayClipSlots);
}
std::optional<std::size_t> tray_send_slot_index(std::string_view id) {
  return slot_index(id, kTraySendSlotPrefix, kTraySendSlots);
}

std::string tray_clip_label(std::string_view preview) {
  constexpr std::size_t kMaxChars = 44;
  std::u32string chars = utf8::code_points(preview);
  for (char32_t& c : chars)
    if (c == U'\t' || c == U'\n' || c == U'\r') c = U' ';
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && utf8::is_white_space(chars[first])) ++first;
  while (last > first && utf8::is_white_space(chars[last - 1])) --last;
  std::string label;
  for (std::size_t i = first; i < last && i - first < kMaxChars; ++i) utf8::append(label, chars[i]);
  if (last - first > kMaxChars) label += "...";
  if (label.empty()) label = "(clip)";
  return label;
}

std::vector<TraySlotEdit> tray_slot_diff(std::size_t shown, const std::vector<std::string>& labels, std::size_t base) {
  std::vector<TraySlotEdit> edits;
  const std::size_t wanted = labels.size();
  for (std::size_t n = 0; n < wanted && n < shown; ++n)
    edits.push_back(TraySlotEdit{TraySlotEdit::Kind::kSetText, n, 0, labels[n]});
  for (std::size_t n = shown; n < wanted; ++n)
    edits.push_back(TraySlotEdit{TraySlotEdit::Kind::kInsert, n, base + n, labels[n]});
  for (std::size_t n = shown; n > wanted; --n) edits.push_back(TraySlotEdit{TraySlotEdit::Kind::kRemove, n - 1, 0, {}});
  return edits;
}

}  // namespace kst::desktop::shell
