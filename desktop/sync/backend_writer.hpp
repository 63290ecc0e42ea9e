#pragma once
// The "backend-writer" thread: puts the sync loop's sealed clip files into the sync location one
// after the other, in queue order, away from the loop's pass. A clip whose put fails (a server
// error, a dropped connection, a full folder, a name it has no right to) keeps its place in the
// queue and is tried again after its own back-off, doubling from 1 s to 60 s, while the clips
// behind it go on. Two failures in a row mean the location takes nothing now: then one attempt a
// pause (doubling the same way) stands for all. A clip the location keeps refusing while it takes
// others, or, once it took some, while it answers the polls' reads and denies the right to this
// name, leaves the queue, named: set aside, it waits (the publish journal keeps it) for the next
// start or a retry the user asks for (`release_set_aside`). A clip already
// there counts as written. Failures are logged here, the first at once and the repeats as a count
// (core/base/repeated_log). The thread ends once the queue is closed and drained, or at the first
// failure after the close: what is left stays in the publish journal for the next start.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/storage/sync_backend.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

inline constexpr std::size_t kBackendWriterQueue = 64;
inline constexpr std::chrono::milliseconds kPublishRetryFirst{1'000};
inline constexpr std::chrono::milliseconds kPublishRetryMost{60'000};
// A clip whose write failed this many times, each time after the location took some other clip (or
// answered a read, when the failure denies the right to the name and the location took clips
// before), is one the location refuses by name: it leaves the queue.
inline constexpr std::size_t kPublishRefusalsMost = 5;

struct BackendWriteItem {
  std::string name;
  Bytes bytes;
};

// Called on the writer thread.
struct BackendWriterEvents {
  std::function<void(std::string_view name)> done;                    // written, there already, or refused for good
  std::function<void(std::string_view name, const Error& e)> failed;  // every failed attempt (logged already)
  std::function<void()> recovered;  // the first success after the location took nothing
  // A clip the location refused kPublishRefusalsMost times while it took others or answered: out of
  // the queue, not done (the publish journal keeps it), with its last failure.
  std::function<void(std::string_view name, const Error& e)> set_aside;
};

class BackendWriter {
 public:
  BackendWriter(std::shared_ptr<storage::SyncBackend> backend, BackendWriterEvents events,
                std::chrono::milliseconds retry_first = kPublishRetryFirst);
  ~BackendWriter();
  BackendWriter(const BackendWriter&) = delete;
  BackendWriter& operator=(const BackendWriter&) = delete;

  // Starts the "backend-writer" thread; the error when the system refuses it.
  Status start(platform::ThreadLauncher& threads);
  bool running() const { return thread_ != nullptr; }
  // Never waits: false when the queue is full or closed.
  bool try_push(BackendWriteItem item);
  // Whether the clip is queued, being written or set aside.
  bool holds(std::string_view name) const;
  std::size_t queued() const;
  // The location answered a read (a poll's listing): a clip it goes on denying the right to its
  // name from now on is refused by name, not by a location that takes nothing.
  void location_answered();
  // Forgets the clips set aside, so that they can be queued again: how many there were.
  std::size_t release_set_aside();
  // Closes the queue and waits for the thread (one write at most once the location fails).
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::sync
