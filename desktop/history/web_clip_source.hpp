#pragma once
// What the LAN web-access server reads and adds clips through: `WebClipSource`, and the desktop's
// implementation over history.db, the sync loop's recent-clips queue, the running engine's keys
// and, for clips added from a browser, the sync loop itself (which stores and publishes them like
// local captures). Every operation may be called from several threads at once: each read opens its
// own connection, and the shared parts are locked only for short steps.
//
// Clips withheld from other devices (local-only or deleted) are never served: they are left out
// of lists and searches and read as absent.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sync/plaintext_cache.hpp"
#include "desktop/history/history_loop.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/web_clip_items.hpp"
#include "desktop/settings/settings_records.hpp"

namespace kst::desktop::history {

// A position in the newest-first order of the history: the last item of the previous page.
using WebClipCursor = kst::history::RowCursor;

struct WebClipPage {
  std::vector<WebClipItem> items;
  std::optional<WebClipCursor> next_cursor;  // none at the end of the listing
};

// Reads a body the caller owns, front to back.
class WebClipBodyReader {
 public:
  explicit WebClipBodyReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Copies up to `out.size()` bytes; 0 at the end.
  std::size_t read(std::span<std::uint8_t> out);

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

struct WebClipContent {
  std::string mime;
  std::optional<std::string> filename;
  WebClipBodyReader body;
  std::uint64_t size = 0;  // the bytes `body` yields
};

struct WebAddResult {
  std::string id;  // the new clip's name, as the sync loop reports it
  bool duplicate = false;
  WebClipKind kind = WebClipKind::kText;
  friend bool operator==(const WebAddResult&, const WebAddResult&) = default;
};

// Errors are plain texts for the web server (Error::message()).
class WebClipSource {
 public:
  virtual ~WebClipSource() = default;
  virtual std::string device_name() = 0;
  virtual Result<WebClipPage> list(const std::optional<WebClipCursor>& cursor, std::uint64_t limit) = 0;
  virtual Result<std::vector<WebClipItem>> search(std::string_view query, std::uint64_t limit) = 0;
  virtual Result<std::optional<WebClipItem>> get(std::string_view id) = 0;
  virtual Result<std::optional<WebClipContent>> content(std::string_view id) = 0;
  virtual Result<std::optional<WebClipContent>> clip_file(std::string_view id, std::uint64_t index) = 0;
  virtual Result<std::optional<Bytes>> thumbnail(std::string_view id) = 0;
  // Block for up to kWebSubmitWait while the sync loop stores the clip.
  virtual Result<WebAddResult> add_text(std::string_view text) = 0;
  virtual Result<WebAddResult> upload(std::string_view file_name, std::string_view mime, ByteView bytes) = 0;
};

inline constexpr std::chrono::seconds kWebSubmitWait{30};
inline constexpr std::size_t kWebThumbnailEntries = 64;
inline constexpr std::uint32_t kWebThumbnailSide = 256;

// Makes a thumbnail of image bytes with the given largest side (preview_thumbnail).
using WebThumbnailMaker = std::function<Result<Bytes>(ByteView image, std::uint32_t max_side)>;

// The parts of the application state the source is built from when web access starts.
struct WebClipSourceParts {
  std::filesystem::path history_db;
  std::string device_name;
  std::shared_ptr<HistoryShared> shared;
  std::shared_ptr<EngineClipSlot> engine;                     // followed, so a restarted engine is used
  std::unordered_map<std::string, std::string> device_names;  // device id → display name
  std::shared_ptr<HistoryLoop> sender;                        // none when no sync loop ran at start
  WebThumbnailMaker thumbnails;                               // empty: preview_thumbnail
};

// Device id to display name, from the trusted devices of the settings.
std::unordered_map<std::string, std::string> web_device_names(
    const std::vector<settings::ConfigTrustedDevice>& devices);

// Hands a clip to the sync loop and waits up to kWebSubmitWait on `clock` for its answer: the new
// clip's id and whether it was already stored (`kind` is left for the caller), or an error text:
// "sync loop unavailable" without a loop, "timed out waiting for the sync loop", or the loop's own.
Result<WebAddResult> web_source_submit(const std::shared_ptr<HistoryLoop>& sender, const Clock& clock,
                                       std::string_view mime, Bytes payload);

class DesktopWebClipSource final : public WebClipSource {
 public:
  // `shared` must be set; `clock` measures the wait for the sync loop's answers.
  DesktopWebClipSource(WebClipSourceParts parts, const Clock& clock);

  std::string device_name() override;
  Result<WebClipPage> list(const std::optional<WebClipCursor>& cursor, std::uint64_t limit) override;
  Result<std::vector<WebClipItem>> search(std::string_view query, std::uint64_t limit) override;
  Result<std::optional<WebClipItem>> get(std::string_view id) override;
  Result<std::optional<WebClipContent>> content(std::string_view id) override;
  Result<std::optional<WebClipContent>> clip_file(std::string_view id, std::uint64_t index) override;
  Result<std::optional<Bytes>> thumbnail(std::string_view id) override;
  Result<WebAddResult> add_text(std::string_view text) override;
  Result<WebAddResult> upload(std::string_view file_name, std::string_view mime, ByteView bytes) override;

 private:
  struct ThumbnailCache {
    std::unordered_map<std::string, std::optional<Bytes>> values;
    std::deque<std::string> order;  // insertion order, oldest first
  };

  // The running engine's opener; none while no engine runs.
  std::shared_ptr<ClipOpener> engine();
  // The names never served: those of the history state every open of history.db shares.
  kst::history::WithheldNames& withheld();
  // The engine's opener, or one that opens nothing while no engine runs.
  ClipOpener& opener_or_none(const std::shared_ptr<ClipOpener>& engine);

  WebClipSourceParts parts_;
  const Clock& clock_;
  std::shared_ptr<ClipOpener> no_engine_;
  kst::sync::PlaintextCache search_cache_;
  Guarded<ThumbnailCache> thumbnails_;
};

}  // namespace kst::desktop::history
