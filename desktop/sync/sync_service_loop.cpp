#include "desktop/sync/sync_service_loop.hpp"

#include <functional>
#include <mutex>
#include <utility>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "desktop/sync/history_loop_bridge.hpp"

namespace kst::desktop::sync {
namespace {

// Opens clips with the keys of the engine the loop runs for; a stopped engine opens nothing.
class EngineHandleClipOpener final : public history::ClipOpener {
 public:
  explicit EngineHandleClipOpener(std::weak_ptr<EngineHandle> engine) : engine_(std::move(engine)) {}
  Result<format::OpenedClip> open_clip(ByteView sealed) override {
    auto engine = engine_.lock();
    if (!engine) return Error("Sync is not running.");
    // The loop holds the engine while it works; a preview waits for the end of that step.
    std::lock_guard l(engine->lock);
    return format::clip_file_open(engine->engine.keys, sealed);
  }
  // A search opens thousands of clips: with the keys copied once it never waits for the loop's
  // steps, as a clip opened through the engine does.
  Result<std::unique_ptr<history::ClipOpener>> snapshot() override {
    auto engine = engine_.lock();
    if (!engine) return std::unique_ptr<history::ClipOpener>{};  // each open then says it has stopped
    std::lock_guard l(engine->lock);
    return history::keyring_snapshot_opener(engine->engine.keys);
  }

 private:
  std::weak_ptr<EngineHandle> engine_;
};

// The loop's thread; joining it also takes the loop out of the history commands' reach.
class LinkedLoopThread final : public platform::ThreadHandle {
 public:
  LinkedLoopThread(std::unique_ptr<platform::ThreadHandle> inner, std::function<void()> on_end)
      : inner_(std::move(inner)), on_end_(std::move(on_end)) {}
  ~LinkedLoopThread() override { end(); }
  void join() override {
    inner_->join();
    end();
  }

 private:
  void end() {
    if (auto f = std::exchange(on_end_, nullptr)) f();
  }
  std::unique_ptr<platform::ThreadHandle> inner_;
  std::function<void()> on_end_;
};

}  // namespace

SyncLoopEnv HistoryLinkedLoop::with_history(SyncLoopEnv env, history::HistoryService& history,
                                            const std::shared_ptr<SharedRecentHistory>& recent) {
  env.recent = recent;
  env.history_shared = &history.shared();
  return env;
}

HistoryLinkedLoop::HistoryLinkedLoop(history::HistoryService& history, platform::ThreadLauncher& threads,
                                     SyncLoopEnv env)
    : history_(history),
      clipboard_(env.clipboard),
      recent_(std::make_shared<SharedRecentHistory>(history.shared())),
      loop_(threads, with_history(std::move(env), history, recent_)) {}

Result<std::unique_ptr<platform::ThreadHandle>> HistoryLinkedLoop::spawn(SyncLoopStart start) {
  // The clipboard logs its own connections; the loop says only what it means for the capture.
  if (!clipboard_.available())
    log_line("clipboard unavailable (" + clipboard_.status_text() +
             "); the sync loop captures no clips until it is connected");
  // The loop seeds the queue from history.db as it starts.
  recent_->clear();
  history_.shared().loop_ready.store(false);
  *history_.loop_slot().lock() = std::make_shared<HistoryLoopBridge>(start.requests);
  *history_.engine_slot().lock() = std::make_shared<EngineHandleClipOpener>(start.engine);
  auto thread = loop_.spawn(std::move(start));
  if (!thread) {
    clear();
    return std::move(thread).error();
  }
  return std::unique_ptr<platform::ThreadHandle>(
      std::make_unique<LinkedLoopThread>(std::move(thread).value(), [this] { clear(); }));
}

void HistoryLinkedLoop::clear() {
  history_.shared().loop_ready.store(false);
  // The clips' texts are for the running engine's searches only; the next start seeds them again.
  history_.shared().recent.lock()->drop_texts();
  *history_.loop_slot().lock() = nullptr;
  *history_.engine_slot().lock() = nullptr;
}

}  // namespace kst::desktop::sync
