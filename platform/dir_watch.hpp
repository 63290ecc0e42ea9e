#pragma once
// A watch on a few directories that says when a name in them, or a file's content, changed, so a
// loop that reads them can sleep until then. It is only given for a file system that reports every
// change to this kernel (a local disk): on a network or user-space file system another computer's
// changes never reach the watch, and the reader keeps its timed listing there.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/result.hpp"

namespace kst::platform {

enum class DirWatchWake { kTimedOut, kInterrupted, kChanged };

class DirWatch {
 public:
  virtual ~DirWatch() = default;
  // False once a watched directory went away (removed or replaced), until rearm() watches every
  // directory again.
  virtual bool watching() const = 0;
  virtual bool rearm() = 0;
  // Waits for a change, interrupt() or `deadline` (none: no limit). With `changes` false the
  // changes stay queued for a later wait. The changes that end a wait are used up by it.
  virtual DirWatchWake wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool changes) = 0;
  // Ends the current or the next wait; from any thread.
  virtual void interrupt() = 0;
};

// Whether `dir` lies on a file system of this computer's own disks or memory, whose every change
// a watch sees.
bool dir_watch_sees_every_change(const std::filesystem::path& dir);

// A watch on `dirs`; an error when one of them is not on such a file system or cannot be watched.
Result<std::unique_ptr<DirWatch>> dir_watch_open(std::vector<std::filesystem::path> dirs);

}  // namespace kst::platform
