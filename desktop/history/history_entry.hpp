#pragma once
// One clip of the recent-clips queue, as the list commands answer it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/key.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::history {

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
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
json::RecordSpec kst_record(const HistoryEntry*);

}  // namespace kst::desktop::history
