/*
 * Hands queued items to the backend in turn; those left at closing are still written.
 */
#include "desktop/app/backend_writer.hpp"

namespace kst::desktop::app {

void backend_writer_thread(storage::SyncBackend& backend, BackendWriteQueue& queue) {
  while (auto item = queue.wait_next()) (void)storage::sync_backend_put_clip(backend, item->name, item->bytes);
}

}  // namespace kst::desktop::app
