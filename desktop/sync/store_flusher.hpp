#pragma once
// The "store-flush" thread: puts the clip store journal's unflushed appends on the disk once the
// capture has published their clips, holding the engine only to take and settle the flush, so that
// neither the next copy nor a peer's catch-up waits for a busy disk. Asks made while a flush runs
// are answered by one more; closing runs what was asked before the thread ends. When the system
// refuses the thread, each ask flushes on the asking thread, the engine still free for the wait.

#include <functional>
#include <memory>

#include "core/base/result.hpp"
#include "core/store/clip_store.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

// The disk's wait for a ticket; the program's is store::clip_store_flush_ticket_run.
using StoreFlushRun = std::function<Status(const store::ClipStoreFlushTicket&)>;

class StoreFlusher {
 public:
  // `failed` is told (on the flushing thread) of a flush that did not reach the disk.
  StoreFlusher(std::shared_ptr<EngineHandle> engine, StoreFlushRun run, std::function<void(const Error&)> failed);
  ~StoreFlusher();
  StoreFlusher(const StoreFlusher&) = delete;
  StoreFlusher& operator=(const StoreFlusher&) = delete;

  // Asks for a flush of what the store owes now; the thread is started at the first ask.
  void request(platform::ThreadLauncher& threads);
  // Runs what was asked and ends the thread.
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  std::unique_ptr<platform::ThreadHandle> thread_;
  bool refused_ = false;
};

}  // namespace kst::desktop::sync
