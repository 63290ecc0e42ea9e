#pragma once
// Progress events and the removal result of the duplicate finder window.

#include <cstdint>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::dedupe {

// The payload of "dedupe-progress".
struct DedupeScanProgress {
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
  friend bool operator==(const DedupeScanProgress&, const DedupeScanProgress&) = default;
};
json::RecordSpec kst_record(const DedupeScanProgress*);

// The payload of "dedupe-remove-progress".
struct DedupeDeleteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const DedupeDeleteProgress&, const DedupeDeleteProgress&) = default;
};
json::RecordSpec kst_record(const DedupeDeleteProgress*);

// The result of `dedupe_delete`: never null, 0 and 0 when nothing was removed.
struct DedupeDeleteResult {
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const DedupeDeleteResult&, const DedupeDeleteResult&) = default;
};
json::RecordSpec kst_record(const DedupeDeleteResult*);

}  // namespace kst::desktop::dedupe
