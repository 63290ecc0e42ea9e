#pragma once
// The recent-clips queue with its lookups indexed: by content (MIME type and SHA-256 of the
// payload), by name and by id, and with a count of its unpinned entries. The sync loop adds a clip
// with a handful of hash lookups however long the queue is, so a start-up that replays 50,000
// stored clips costs time linear in the history. Readers walk it newest first as a sequence; the
// fields the lookups use change only through its own operations.
//
// The list also bounds what its entries keep of their texts for the search (`search_text`): at
// most `recent_text_budget` of its length, each text counted with `kRecentTextOverhead` for its
// share of the heap, the newest entries' texts kept first. The floor, 6 MiB, holds every text of a
// full history at the largest limit the settings allow (1,000 clips) up to about 6 KiB each, and
// 10,000 clips of 500 bytes; with it and the search's own cache of opened texts (8 MiB) both full,
// the tray (14-15 MB without them) stays under its 30 MB aim. A longer list (pins, or a limit set
// past the settings' own) keeps 640 bytes of text a clip, about half of what each entry costs
// beside it, so that a search of 50,000 clips reads memory as one of 10,000 does instead of
// opening most of them. An entry's text leaves with the entry (a deletion, a merge, the limit, a
// clear), so the texts are always those of the list's clips.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/history/history_entry.hpp"

namespace kst::desktop::history {

inline constexpr std::uint64_t kRecentTextFloor = std::uint64_t{6} << 20;
inline constexpr std::uint64_t kRecentTextPerEntry = 640;
// What the texts of a list of `entries` may be counted as.
constexpr std::uint64_t recent_text_budget(std::size_t entries) {
  return std::max(kRecentTextFloor, kRecentTextPerEntry * static_cast<std::uint64_t>(entries));
}
// A longer text is not kept: it would push out hundreds of short ones, and opening it costs little
// beside the search of it.
inline constexpr std::uint64_t kRecentTextMax = std::uint64_t{64} << 10;
// The heap a kept text takes beside its bytes (the shared record, the string and the allocator's
// headers, as measured for texts of a few hundred bytes).
inline constexpr std::uint64_t kRecentTextOverhead = 112;

class RecentList {
 public:
  using const_iterator = std::list<HistoryEntry>::const_iterator;

  RecentList() = default;
  RecentList(std::initializer_list<HistoryEntry> entries);
  RecentList(RecentList&&) noexcept = default;
  RecentList& operator=(RecentList&&) noexcept = default;
  // The indexes hold positions in this list: a copy would point into the original.
  RecentList(const RecentList&) = delete;
  RecentList& operator=(const RecentList&) = delete;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const HistoryEntry& front() const { return entries_.front(); }
  std::size_t unpinned() const { return unpinned_; }
  // Advances with every change, so an answer made from the list can be kept until it moves.
  std::uint64_t revision() const { return revision_; }
  // What the entries' texts are counted as, at most `recent_text_budget(size())` after a push.
  std::uint64_t text_bytes() const { return text_bytes_; }
  // Every entry lets go of its text (nothing answered changes, so the revision stays).
  void drop_texts();

  void push_front(HistoryEntry e);
  void push_back(HistoryEntry e);
  void clear();
  // Room in the indexes for `more` entries beside those held (a start-up's seed).
  void reserve(std::size_t more);

  const HistoryEntry* find_id(std::uint64_t id) const;
  // The newest entry with this name (a non-empty one), or with this content.
  const HistoryEntry* find_name(std::string_view name) const;
  const HistoryEntry* find_content(std::string_view mime, const crypto::Bytes32& content) const;

  // Each removes every entry that matches; the answer is how many went.
  std::size_t erase_name(std::string_view name);
  std::size_t erase_content(std::string_view mime, const crypto::Bytes32& content);
  // Drops the oldest unpinned entries until at most `limit` are left.
  std::size_t trim_unpinned(std::size_t limit);

  // The newest entry with the name gets the pin; false when none has it.
  bool set_pinned(std::string_view name, bool pinned);
  // Records where the entry was saved; its name, none when no entry has the id.
  std::optional<std::string> set_saved_path(std::uint64_t id, std::string path);

 private:
  using Node = std::list<HistoryEntry>::iterator;
  // A node and its place in queue order (smaller is newer), so that equal keys answer the newest.
  struct Ref {
    Node node;
    std::int64_t place = 0;
  };
  // The keys view the entry's own fields, which never change while it is in the list (its node
  // stays where it is): an entry costs no copies of them.
  struct ContentKey {
    std::string_view mime;
    crypto::Bytes32 content{};
    friend bool operator==(const ContentKey&, const ContentKey&) = default;
  };
  struct ContentHash {
    std::size_t operator()(const ContentKey& k) const;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };

  void index(Node node, std::int64_t place);
  Node erase_node(Node node);
  // Counts the new entry's text, or drops one the list does not keep.
  void take_text(HistoryEntry& e);
  // Drops the oldest entries' texts until the kept ones fit the budget.
  void fit_texts();
  template <class Map, class Key>
  static const Ref* newest_of(const Map& map, const Key& key);
  // Removes every entry `map` holds under `key`; how many went.
  template <class Map, class Key>
  std::size_t erase_nodes(const Map& map, const Key& key);

  std::list<HistoryEntry> entries_;
  std::unordered_multimap<ContentKey, Ref, ContentHash> by_content_;
  std::unordered_multimap<std::string_view, Ref, TextHash> by_name_;
  std::unordered_multimap<std::uint64_t, Ref> by_id_;
  std::size_t unpinned_ = 0;
  std::int64_t front_place_ = 0;
  std::int64_t back_place_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t text_bytes_ = 0;
  // No entry from this one to the end keeps a text; none: the end itself. The texts are dropped
  // from the oldest end, so the walk back to the next one passes each entry once.
  std::optional<Node> no_text_from_;
};

}  // namespace kst::desktop::history
