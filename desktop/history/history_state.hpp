#pragma once
// The state the history commands share with the sync loop: the recent-clips queue and its id
// counter, the copied-file selection, the loop's readiness, the ids of search hits outside the
// queue, and the running engine's way of opening sealed clips. `HistoryRuntime` is what the
// commands are handed; the application state owns the parts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/cached_answer.hpp"
#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/clip/file_list.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/history_connection.hpp"
#include "core/history/history_db.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/sync/plaintext_cache.hpp"
#include "desktop/history/history_entry.hpp"
#include "desktop/history/history_loop.hpp"
#include "desktop/history/recent_list.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::history {

class WebClipEvents;  // web_clip_items.hpp

// What the sync loop keeps current.
struct HistoryShared {
  // What every open of history.db shares (the names withheld from other devices among them):
  // handed to each open, so whoever serves clips filters through the same sets.
  std::shared_ptr<kst::history::HistoryFileState> history_file = std::make_shared<kst::history::HistoryFileState>();
  Guarded<RecentList> recent;  // queue order, newest first
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<bool> loop_ready{false};  // set once the loop has finished starting
  // Rung by every write of the files on the clipboard; declared before them, which it outlives.
  ChangeBell clipboard_files_changed;
  Guarded<std::vector<clip::ClipboardFile>> clipboard_files{clipboard_files_changed};
  // Moves with every change of the list; the tray sleeps on it.
  ChangeBell history_change_count;
  // Called (on the sync thread, so quickly) whenever a clip from another device arrives.
  Guarded<std::function<void()>> received_clip_callback;
  // Web access while it can hear of the list's changes (set by its service); none: nobody listens.
  Guarded<std::shared_ptr<WebClipEvents>> web_events;
  // Decrypted texts of `search_history`, kept for the life of the process.
  kst::sync::PlaintextCache search_cache;
  // The page asks for these every 2 s: kept while the list's revision and the display limit, or
  // the change count and the sizes and times of history.db and its log, stay the same.
  CachedAnswer<std::pair<std::uint64_t, std::size_t>, std::vector<HistoryEntry>> history_answer;
  CachedAnswer<std::pair<std::uint64_t, kst::history::HistoryFileStamp>, std::optional<std::uint64_t>> media_used;
};

// Sets the remote-clip flag and calls the registered callback, outside its lock.
void received_clip_hook(HistoryShared& shared);

struct ClipRef {
  std::string name;
  std::string mime;
  friend bool operator==(const ClipRef&, const ClipRef&) = default;
};

// Ids of search hits that are not in the recent-clips queue, oldest forgotten first.
class SearchIdMap {
 public:
  static constexpr std::size_t kCapacity = 2000;
  void add(std::uint64_t id, ClipRef ref);
  std::optional<ClipRef> find(std::uint64_t id);

 private:
  Guarded<std::pair<std::unordered_map<std::uint64_t, ClipRef>, std::deque<std::uint64_t>>> g_;
};

// The running engine's vault keys, as the commands use them.
class ClipOpener {
 public:
  virtual ~ClipOpener() = default;
  // The opened envelope; an error's text is shown as it stands ("Sync engine is busy." when the
  // engine's own lock is poisoned).
  virtual Result<format::OpenedClip> open_clip(ByteView sealed) = 0;
  // An opener over a copy of the keys taken now under the engine's lock, which opens without
  // taking that lock again: a long read (a search) then never stalls the sync loop. None when this
  // opener cannot copy its keys (the caller opens clip by clip through `open_clip`); the error
  // "Sync engine is busy." when the engine's lock is poisoned.
  virtual Result<std::unique_ptr<ClipOpener>> snapshot() { return std::unique_ptr<ClipOpener>{}; }
};
// An opener over a copy of `keyring`, taken now: the usual `snapshot` of an opener over keys.
std::unique_ptr<ClipOpener> keyring_snapshot_opener(const crypto::VaultKeyring& keyring);
// Empty while no engine runs.
using EngineClipSlot = Guarded<std::shared_ptr<ClipOpener>>;

// An opener over a keyring behind its own lock, as the engine holds it.
class KeyringClipOpener final : public ClipOpener {
 public:
  explicit KeyringClipOpener(crypto::VaultKeyring keyring) : keyring_(std::move(keyring)) {}
  Result<format::OpenedClip> open_clip(ByteView sealed) override;
  Result<std::unique_ptr<ClipOpener>> snapshot() override;

 private:
  Guarded<crypto::VaultKeyring> keyring_;
};

// What the history commands borrow.
struct HistoryRuntime {
  settings::SettingsStore& settings;
  settings::LiveSettings& live;
  HistoryShared& shared;
  HistoryLoopSlot& loop;
  EngineClipSlot& engine;
  SearchIdMap& search_ids;
  std::optional<std::filesystem::path> history_db;  // none when the platform has no local data folder
  const Clock& clock;
};

// The queue first, then the search ids.
std::optional<ClipRef> history_item_lookup(HistoryRuntime& rt, std::uint64_t id);

}  // namespace kst::desktop::history
