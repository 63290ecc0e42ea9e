#pragma once
// The front end's list of recent clips as the sync loop keeps it: newest first, one entry per
// content (equal MIME type and SHA-256 of the payload merge, the newer one kept and pinned when
// either was), PNG thumbnails made once when an entry is added, the history limit applied to
// unpinned entries only, and every change told to the web-access server. The loop reaches it
// through `RecentHistory`; `SharedRecentHistory` keeps the history commands' queue
// (`history::HistoryShared`), `MemoryRecentHistory` a queue of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"
#include "core/sync/capture_rules.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/web_clip_items.hpp"

namespace kst::desktop::sync {

inline constexpr std::uint32_t kRecentThumbSide = 128;

struct RecentClip {
  std::string name;  // may be empty for an entry without a stored clip
  std::string device;
  std::string mime;
  std::uint64_t time_ms = 0;
  std::string preview;
  bool saved = true;  // false only for a received single file not saved yet
  std::optional<std::string> saved_path;
  bool pinned = false;
};

// The web-access server's view of the list's changes; sent after the list's lock is released.
using RecentWebEvents = history::WebClipEvents;

// The entry a push of the clip adds, whole but for its id: its thumbnail, content hash, search
// filter and search text, the costly part of a push, made on any thread and before the list is
// touched.
history::HistoryEntry recent_entry_of(RecentClip clip, ByteView payload);
// Adds an entry made by `recent_entry_of` as `recent_history_push` adds its clip.
void recent_history_insert(history::HistoryShared& shared, history::HistoryEntry entry, ByteView payload,
                           std::size_t limit, RecentWebEvents* web = nullptr);
// The same for a run of entries, oldest first, each with its payload: the list is as after their
// inserts one by one, taken under one lock and told as one change.
struct RecentInsert {
  history::HistoryEntry entry;
  ByteView payload;
};
void recent_history_insert_run(history::HistoryShared& shared, std::span<RecentInsert> run, std::size_t limit,
                               RecentWebEvents* web = nullptr);

// Adds the clip at the front of the shared list, merged with an entry of equal content (its pin
// kept); `limit` bounds the unpinned entries. `web`, when given and running, hears of the new entry.
void recent_history_push(history::HistoryShared& shared, RecentClip clip, ByteView payload, std::size_t limit,
                         RecentWebEvents* web = nullptr);

class RecentHistory {
 public:
  virtual ~RecentHistory() = default;
  // Adds the clip at the front; `limit` bounds the unpinned entries.
  virtual void push(RecentClip clip, ByteView payload, std::size_t limit) = 0;
  // The same for a run of them, oldest first (a start-up's seed): as many pushes, told as one.
  virtual void push_entries(std::span<RecentInsert> run, std::size_t limit) = 0;
  virtual void remove(const std::vector<std::string>& names) = 0;
  virtual void clear() = 0;
  virtual void set_pinned(const std::string& name, bool pinned) = 0;
  virtual std::optional<kst::sync::PreviousCapture> newest() = 0;
  // The newest entry with a name whose content equals (mime, SHA-256 of the payload).
  virtual std::optional<std::string> name_for_content(const std::string& mime, const crypto::Bytes32& digest) = 0;
  // A validated clip from another device is about to be stored.
  virtual void received_clip() {}
  // `more` entries are about to come (a start-up's seed): room for them is made at once.
  virtual void reserve(std::size_t more) { (void)more; }
};

class SharedRecentHistory : public RecentHistory {
 public:
  explicit SharedRecentHistory(history::HistoryShared& shared, std::shared_ptr<RecentWebEvents> web = nullptr)
      : shared_(shared), web_(std::move(web)) {}
  void push(RecentClip clip, ByteView payload, std::size_t limit) override;
  void push_entries(std::span<RecentInsert> run, std::size_t limit) override;
  void remove(const std::vector<std::string>& names) override;
  void clear() override;
  void set_pinned(const std::string& name, bool pinned) override;
  std::optional<kst::sync::PreviousCapture> newest() override;
  std::optional<std::string> name_for_content(const std::string& mime, const crypto::Bytes32& digest) override;
  void received_clip() override { history::received_clip_hook(shared_); }
  void reserve(std::size_t more) override;
  // The listener given at construction, else the one web access set in the shared state.
  std::shared_ptr<RecentWebEvents> web();

  std::vector<history::HistoryEntry> snapshot();
  std::uint64_t changes() { return shared_.history_change_count.load(); }

 private:
  history::HistoryShared& shared_;
  std::shared_ptr<RecentWebEvents> web_;
};

namespace recent_detail {
struct OwnedShared {
  history::HistoryShared owned;
};
}  // namespace recent_detail

// The loop's own list when the history commands' queue is not given (tests, a headless start).
class MemoryRecentHistory final : private recent_detail::OwnedShared, public SharedRecentHistory {
 public:
  MemoryRecentHistory() : SharedRecentHistory(owned) {}
  history::HistoryShared& shared() { return owned; }
};

}  // namespace kst::desktop::sync
