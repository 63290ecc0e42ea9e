#pragma once
// Files received and saved since the main window last asked: the sync engine and the file-send
// side push each saved file, the main window takes them all on its next refresh.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::desktop::general {

struct ArrivedFile {
  std::string name;  // the saved file's name, as shown to the user
  std::string path;  // its full path
  friend bool operator==(const ArrivedFile&, const ArrivedFile&) = default;
};
json::RecordSpec kst_record(const ArrivedFile*);

inline constexpr std::size_t kArrivalsKept = 20;
// How many saved files stay known after the window took them, so that its Open still works.
inline constexpr std::size_t kSavedArrivalsKnown = 200;

struct ArrivalsState {
  std::deque<ArrivedFile> waiting;  // oldest first, at most kArrivalsKept
  std::deque<std::string> saved;    // the paths of the latest saved files, taken or not
  std::uint64_t pushed = 0;         // every file ever put in, so a watcher can tell without taking
  // Rung after each file put in, outside the lock, so a watcher sleeps instead of counting.
  std::shared_ptr<ChangeBell> pushed_bell = std::make_shared<ChangeBell>();
};
using ArrivalsQueue = Guarded<ArrivalsState>;

// Appends the file, dropping the oldest entries beyond kArrivalsKept. A poisoned queue is used
// all the same: losing the notice of a saved file is worse than showing a stale one.
void recent_received_push(ArrivalsQueue& queue, ArrivedFile file);

// Moves every entry out, oldest first, leaving the queue empty.
std::vector<ArrivedFile> arrivals_take(ArrivalsQueue& queue);

// The paths of the latest saved files (at most kSavedArrivalsKnown), taken by the window or not.
std::vector<std::string> arrivals_saved_paths(ArrivalsQueue& queue);

}  // namespace kst::desktop::general
