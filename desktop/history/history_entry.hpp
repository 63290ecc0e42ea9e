#pragma once
// One clip of the recent-clips queue, as the list commands answer it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/sync/search_filter.hpp"

namespace kst::desktop::history {

// A clip's text as the search compares it (lower-cased, ill-formed UTF-8 replaced), never changed
// once made: the list and the copies of it that searches take share one. Equal by content.
struct EntrySearchText {
  std::shared_ptr<const std::string> lowered;
  explicit operator bool() const { return lowered != nullptr; }
  friend bool operator==(const EntrySearchText& a, const EntrySearchText& b) {
    return a.lowered == b.lowered || (a.lowered && b.lowered && *a.lowered == *b.lowered);
  }
};

struct HistoryEntry {
  std::uint64_t id = 0;  // unique within the process; not stored
  std::string name;
  std::uint64_t ts = 0;
  std::string device;
  std::string mime;
  std::string preview;
  bool saved = false;
  std::optional<std::string> saved_path;
  bool pinned = false;
  std::optional<std::string> thumb;  // base64 PNG
  crypto::Bytes32 content{};         // SHA-256 of the payload (all zero for search hits); not written
  // What the search can rule out without opening the clip (its text and preview); none: nothing.
  // Kept in memory only, never written.
  std::optional<kst::sync::SearchFilter> search_filter;
  // The text itself, while the list keeps it (see `RecentList`): a search reads it instead of
  // opening the clip. In memory only, never written or answered.
  EntrySearchText search_text;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
json::RecordSpec kst_record(const HistoryEntry*);

}  // namespace kst::desktop::history
