#include "desktop/sync/store_flusher.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kst::desktop::sync {

struct StoreFlusher::Shared {
  std::shared_ptr<EngineHandle> engine;
  StoreFlushRun run;
  std::function<void(const Error&)> failed;
  std::mutex m;
  std::condition_variable cv;
  bool wanted = false;
  bool closing = false;

  void flush_once() {
    store::ClipStoreFlushTicket ticket;
    {
      std::lock_guard l(engine->lock);
      if (!engine->engine.clip_store) return;
      ticket = store::clip_store_flush_ticket(*engine->engine.clip_store);
    }
    if (!ticket.owed) return;
    const Status ran = run(ticket);
    Status settled;
    {
      std::lock_guard l(engine->lock);
      if (engine->engine.clip_store) settled = store::clip_store_flush_settle(*engine->engine.clip_store, ticket, ran);
    }
    if (!settled && failed) failed(settled.error());
  }

  void body() {
    std::unique_lock l(m);
    for (;;) {
      cv.wait(l, [this] { return wanted || closing; });
      if (!wanted) return;
      wanted = false;
      l.unlock();
      flush_once();
      l.lock();
    }
  }
};

StoreFlusher::StoreFlusher(std::shared_ptr<EngineHandle> engine, StoreFlushRun run,
                           std::function<void(const Error&)> failed)
    : s_(std::make_shared<Shared>()) {
  s_->engine = std::move(engine);
  s_->run = run ? std::move(run) : StoreFlushRun(store::clip_store_flush_ticket_run);
  s_->failed = std::move(failed);
}

StoreFlusher::~StoreFlusher() { close(); }

void StoreFlusher::request(platform::ThreadLauncher& threads) {
  if (!thread_ && !refused_) {
    {
      std::lock_guard l(s_->m);
      s_->closing = false;
    }
    auto started = threads.start(platform::ThreadSpec{"store-flush", 0}, [s = s_] { s->body(); });
    if (started) {
      thread_ = std::move(started).value();
    } else {
      refused_ = true;
    }
  }
  if (!thread_) {
    s_->flush_once();
    return;
  }
  {
    std::lock_guard l(s_->m);
    s_->wanted = true;
  }
  s_->cv.notify_one();
}

void StoreFlusher::close() {
  if (!thread_) return;
  {
    std::lock_guard l(s_->m);
    s_->closing = true;
  }
  s_->cv.notify_one();
  thread_->join();
  thread_.reset();
}

}  // namespace kst::desktop::sync
