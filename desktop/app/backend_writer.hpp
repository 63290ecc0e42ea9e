#pragma once
// The "backend-writer" thread: writes the sync engine's sealed clip files to the storage backend
// one after the other, in queue order, away from the sync loop's cycle.

#include <memory>
#include <string>

#include "core/base/bytes.hpp"
#include "core/storage/sync_backend.hpp"
#include "desktop/app/closable_queue.hpp"

namespace kst::desktop::app {

struct BackendWriteItem {
  std::string name;
  Bytes bytes;
};
using BackendWriteQueue = ClosableQueue<BackendWriteItem>;

// Ends when the queue is closed and empty. A failed write is not retried or logged here: the
// engine finds the missing file by its own checks.
void backend_writer_thread(storage::SyncBackend& backend, BackendWriteQueue& queue);

}  // namespace kst::desktop::app
