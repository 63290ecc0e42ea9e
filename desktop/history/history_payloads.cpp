/*
 * Describes the small history results to the JSON codec, pairing each key with a member and each
 * enum value with a name, and builds the previews. The three preview builders see to it that text
 * and image are never both filled.
 */
#include "desktop/history/history_payloads.hpp"

#include <utility>

#include "core/json/codec.hpp"

namespace kst::desktop::history {

json::RecordSpec kst_record(const MediaUsage*) {
  using namespace kst::json;
  return record("MediaUsage", field("used_bytes", &MediaUsage::used_bytes),
                field("budget_bytes", &MediaUsage::budget_bytes), field("max_age_days", &MediaUsage::max_age_days));
}

json::RecordSpec kst_record(const HistoryPreview*) {
  using namespace kst::json;
  return record("HistoryPreview", field("kind", &HistoryPreview::kind), field("text", &HistoryPreview::text),
                field("image_b64", &HistoryPreview::image_b64));
}

HistoryPreview history_preview_text(std::string text) { return {PreviewKind::kText, std::move(text), {}}; }
// Filled by position in the member order of `HistoryPreview`; with the two strings swapped it
// would still compile, but the image would land in `text`.
HistoryPreview history_preview_image(std::string png_base64) {
  return {PreviewKind::kImage, {}, std::move(png_base64)};
}
HistoryPreview history_preview_other() { return {PreviewKind::kOther, {}, {}}; }

json::RecordSpec kst_record(const ClipboardFileEntry*) {
  using namespace kst::json;
  return record("ClipboardFileEntry", field("path", &ClipboardFileEntry::path),
                field("name", &ClipboardFileEntry::name), field("size", &ClipboardFileEntry::size));
}

json::RecordSpec kst_record(const FileClipBand*) {
  using namespace kst::json;
  using B = FileClipBand;
  return record("FileClipBand", field("band", &B::band), field("count", &B::count), field("total", &B::total),
                field("auto_bytes", &B::auto_bytes), field("hard_bytes", &B::hard_bytes),
                field("message", &B::message));
}

}  // namespace kst::desktop::history

namespace kst::desktop::history {

// No enumerator is passed, so names pair by position: kText (0) is "text", kOther (2) is "other".
json::EnumSpec kst_enum(const PreviewKind*) { return json::enumeration("PreviewKind", "text", "image", "other"); }

// Same order as the enumerators: inserting or moving one means doing the same here, or kTooLarge
// (2) would no longer be "too_large".
json::EnumSpec kst_enum(const FileBand*) {
  return json::enumeration("FileBand", "auto", "approval", "too_large", "unsafe_names");
}

}  // namespace kst::desktop::history
