#pragma once
// Files received and saved since the main window last asked: the sync engine and the file-send
// side push each saved file, the main window takes them all on its next refresh.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::general {

struct ArrivedFile {
  std::string name;  // the saved file's name, as shown to the user
  std::string path;  // its full path
  friend bool operator==(const ArrivedFile&, const ArrivedFile&) = default;
};
json::RecordSpec kst_record(const ArrivedFile*);

inline constexpr std::size_t kArrivalsKept = 20;

// Oldest first, at most kArrivalsKept.
using ArrivalsQueue = Guarded<std::deque<ArrivedFile>>;

// Appends the file, dropping the oldest entries beyond kArrivalsKept. A poisoned queue is used
// all the same: losing the notice of a saved file is worse than showing a stale one.
void recent_received_push(ArrivalsQueue& queue, ArrivedFile file);

// Moves every entry out, oldest first, leaving the queue empty.
std::vector<ArrivedFile> arrivals_take(ArrivalsQueue& queue);

}  // namespace kst::desktop::general
