#pragma once
// Small results around the clip history: the space stored clips take, the preview of one entry,
// the files on the clipboard and the size band that decides whether they may travel as a clip.

#include <cstdint>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::history {

struct MediaUsage {
  std::uint64_t used_bytes = 0;
  std::uint64_t budget_bytes = 0;
  std::uint64_t max_age_days = 0;
  friend bool operator==(const MediaUsage&, const MediaUsage&) = default;
};
json::RecordSpec kst_record(const MediaUsage*);

enum class PreviewKind { kText, kImage, kOther };
json::EnumSpec kst_enum(const PreviewKind*);

// One filled key for its kind; the others are present as the empty text.
struct HistoryPreview {
  PreviewKind kind = PreviewKind::kOther;
  std::string text;
  std::string image_b64;  // a PNG thumbnail, standard padded base64
  friend bool operator==(const HistoryPreview&, const HistoryPreview&) = default;
};
json::RecordSpec kst_record(const HistoryPreview*);

HistoryPreview history_preview_text(std::string text);
HistoryPreview history_preview_image(std::string png_base64);
HistoryPreview history_preview_other();

struct ClipboardFileEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const ClipboardFileEntry&, const ClipboardFileEntry&) = default;
};
json::RecordSpec kst_record(const ClipboardFileEntry*);

enum class FileBand { kAuto, kApproval, kTooLarge, kUnsafeNames };
json::EnumSpec kst_enum(const FileBand*);

struct FileClipBand {
  FileBand band = FileBand::kAuto;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::uint64_t auto_bytes = 0;  // up to this size files travel as a clip without asking
  std::uint64_t hard_bytes = 0;  // the largest clip the engine accepts now
  std::string message;           // with "unsafe_names": how many names, never which
  friend bool operator==(const FileClipBand&, const FileClipBand&) = default;
};
json::RecordSpec kst_record(const FileClipBand*);

}  // namespace kst::desktop::history
