#pragma once
// Clips as the web page on the LAN sees them: one history row and its opened envelope become a
// `WebClipItem` (kind, preview, inline text, size, file name or file list, PNG size), and the
// downloadable body of a clip.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/history/history_db.hpp"
#include "core/json/codec_fwd.hpp"
#include "desktop/history/history_state.hpp"

namespace kst::desktop::history {

enum class WebClipKind : std::uint8_t { kText, kUrl, kImage, kPdf, kFile, kFiles, kOther };
json::EnumSpec kst_enum(const WebClipKind*);

struct WebClipFile {
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  friend bool operator==(const WebClipFile&, const WebClipFile&) = default;
};
json::RecordSpec kst_record(const WebClipFile*);

struct WebClipItem {
  std::string id;  // the clip's name
  WebClipKind kind = WebClipKind::kText;
  std::string mime;
  std::string preview;
  std::optional<std::string> text;  // the whole text when it travels inline
  std::string device;
  std::int64_t ts = 0;
  std::uint64_t size = 0;
  std::optional<std::string> filename;
  bool pinned = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::vector<WebClipFile>> files;
  friend bool operator==(const WebClipItem&, const WebClipItem&) = default;
};
json::RecordSpec kst_record(const WebClipItem*);

// What web access hears of the recent-clips list: sent after the list's lock is released.
class WebClipEvents {
 public:
  virtual ~WebClipEvents() = default;
  virtual bool running() = 0;
  virtual void added(WebClipItem item) = 0;
  virtual void removed(const std::string& name) = 0;
  virtual void pinned(const std::string& name, bool pinned) = 0;
  // The list changed as a whole (cleared): browsers list again.
  virtual void resync() {}
};

// A row (or a recent entry): an absent MIME type counts as plain text (kMimeText).
struct WebClipRow {
  std::string name;
  std::int64_t ts = 0;
  bool pinned = false;
  std::optional<std::string> mime;
};

struct WebClipBody {
  std::string mime;
  Bytes bytes;
  std::optional<std::string> filename;
};

inline constexpr std::size_t kWebInlineTextBytes = 8192;
inline constexpr std::size_t kWebPreviewChars = 200;

// True when the bytes start like a PNG: the signature and an IHDR chunk, at least 24 bytes.
bool web_png_header(ByteView bytes);

// history.db opened for one read (open_history_db); the error's text on failure.
Result<kst::history::HistoryStore> history_db_open_or_text(const std::filesystem::path& path,
                                                           std::shared_ptr<kst::history::HistoryFileState> file);

WebClipKind web_clip_kind(std::string_view mime, const std::optional<std::string>& file_name,
                          const std::optional<std::string>& text);
// The device id inside a clip name ("<ts>-<device>-<tail>.kst"; the device may itself hold
// '-'); empty with fewer than three parts.
std::string clip_device_of_name(std::string_view name);

WebClipItem web_clip_item_new(std::string_view name, std::string_view mime, std::string device, std::int64_t ts,
                              bool pinned);
WebClipItem web_clip_item_decode(WebClipItem item, std::string_view mime, ByteView payload);
// Never fails: what cannot be read is left out. `device_names` maps device ids to display names.
WebClipItem web_clip_item_from_row(const std::unordered_map<std::string, std::string>& device_names, ClipOpener& opener,
                                   kst::history::HistoryStore& store, const WebClipRow& row);
// The body to download: the inner file of a single-file clip, else the payload; none for a
// missing or unreadable clip; an error text for a database failure.
Result<std::optional<WebClipBody>> web_clip_file_entry(ClipOpener& opener, kst::history::HistoryStore& store,
                                                       std::string_view name);

}  // namespace kst::desktop::history
