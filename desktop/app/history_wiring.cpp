#include "desktop/app/history_wiring.hpp"

#include "core/base/log.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/history/materialized_sweep.hpp"
#include "desktop/sync/sync_loop.hpp"

namespace kst::desktop::app {
namespace {

constexpr std::string_view kHistoryWiringNoWindows = "this session has no windows";

// Opens clips with the keys of the engine the loop runs for; a stopped engine opens nothing.
class EngineHandleClipOpener final : public history::ClipOpener {
 public:
  explicit EngineHandleClipOpener(std::weak_ptr<sync::EngineHandle> engine) : engine_(std::move(engine)) {}
  Result<format::OpenedClip> open_clip(ByteView sealed) override {
    auto engine = engine_.lock();
    if (!engine) return Error("Sync is not running.");
    // The loop holds the engine while it works; a preview waits for the end of that step.
    std::lock_guard l(engine->lock);
    return format::clip_file_open(engine->engine.keys, sealed);
  }

 private:
  std::weak_ptr<sync::EngineHandle> engine_;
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

// The clipboard loop, with the history commands' slots filled for as long as its thread runs.
class HistoryWiring::LinkedRunner final : public sync::SyncLoopRunner {
 public:
  LinkedRunner(HistoryWiring& owner, sync::SyncLoopEnv env)
      : owner_(owner), clipboard_(env.clipboard), guarded_(*owner.env_.threads), loop_(guarded_, std::move(env)) {}

  Result<std::unique_ptr<platform::ThreadHandle>> spawn(sync::SyncLoopStart start) override {
    if (!clipboard_.available())
      log_line("clipboard unavailable (" + clipboard_.status_text() + "); the sync loop captures no clips");
    // The loop seeds the queue from history.db as it starts.
    history::HistoryService& history = *owner_.service_;
    owner_.recent_->clear();
    history.shared().loop_ready.store(false);
    *history.loop_slot().lock() = std::make_shared<sync::HistoryLoopBridge>(start.requests);
    *history.engine_slot().lock() = std::make_shared<EngineHandleClipOpener>(start.engine);
    auto thread = loop_.spawn(std::move(start));
    if (!thread) {
      clear();
      return std::move(thread).error();
    }
    return std::unique_ptr<platform::ThreadHandle>(
        std::make_unique<LinkedLoopThread>(std::move(thread).value(), [this] { clear(); }));
  }

 private:
  void clear() {
    history::HistoryService& history = *owner_.service_;
    history.shared().loop_ready.store(false);
    *history.loop_slot().lock() = nullptr;
    *history.engine_slot().lock() = nullptr;
  }
  HistoryWiring& owner_;
  platform::Clipboard& clipboard_;
  GuardedThreadLauncher guarded_;
  sync::ClipboardSyncLoop loop_;
};

class HistoryWiring::ShellEvents final : public dedupe::DedupeEvents {
 public:
  explicit ShellEvents(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
  void emit(std::string_view event, std::string payload_json) override {
    auto state = state_.lock();
    if (!state) return;
    std::shared_ptr<AppHandle> handle;
    {
      auto l = state->shell.handle.lock();
      if (!l.was_poisoned()) handle = *l;
    }
    if (handle) (void)handle->emit(event, payload_json);
  }

 private:
  std::weak_ptr<AppState> state_;
};

// The history as the dialog commands read and mark it.
class HistoryWiring::ClipAccess final : public general::HistoryAccess {
 public:
  explicit ClipAccess(std::shared_ptr<history::HistoryService> history) : history_(std::move(history)) {}
  std::optional<std::string> recent_clip_name(std::uint64_t id) override {
    auto q = history_->shared().recent.lock();
    if (const auto* e = q->find_id(id)) return e->name;
    return std::nullopt;
  }
  Result<general::LoadedClip> load_clip(std::string_view clip_name) override {
    KST_TRY(Bytes payload, history::history_load_clip(history_->runtime(), clip_name));
    general::LoadedClip out{std::move(payload), {}};
    auto q = history_->shared().recent.lock();
    for (const auto& e : *q)
      if (e.name == clip_name) out.mime = e.mime;
    return out;
  }
  void mark_saved(std::uint64_t id, const std::filesystem::path& path) override {
    history::history_mark_saved(history_->runtime(), id, path);
  }

 private:
  std::shared_ptr<history::HistoryService> history_;
};

std::shared_ptr<AppHandle> HandleHistoryWindows::handle() {
  auto state = state_.lock();
  if (!state) return nullptr;
  auto l = state->shell.handle.lock();
  if (l.was_poisoned()) return nullptr;
  return *l;
}

bool HandleHistoryWindows::exists(std::string_view label) {
  auto h = handle();
  return h && h->window_visible(label).has_value();
}

Result<bool> HandleHistoryWindows::is_visible(std::string_view label) {
  auto h = handle();
  if (!h) return Error(std::string(kHistoryWiringNoWindows));
  auto visible = h->window_visible(label);
  if (!visible) return Error("window " + std::string(label) + " does not exist");
  return *visible;
}

// The shell's open shows, un-minimises and focuses in one step, and builds a missing window.
Status HandleHistoryWindows::show(std::string_view label) {
  auto h = handle();
  if (!h) return Error(std::string(kHistoryWiringNoWindows));
  h->open_window(label);
  return {};
}
Status HandleHistoryWindows::focus(std::string_view label) { return show(label); }
Status HandleHistoryWindows::unminimize(std::string_view label) { return show(label); }
Status HandleHistoryWindows::build(const history::HistoryWindowSpec& spec) { return show(spec.label); }

Status HandleHistoryWindows::hide(std::string_view label) {
  auto h = handle();
  if (!h) return Error(std::string(kHistoryWiringNoWindows));
  h->hide_window(label);
  return {};
}

Status HandleHistoryWindows::close(std::string_view label) {
  auto h = handle();
  if (!h) return Error(std::string(kHistoryWiringNoWindows));
  h->close_window(label);
  return {};
}

HistoryWiring::HistoryWiring(HistoryWiringEnv env) : env_(std::move(env)) {
  AppState& state = *env_.state;
  const auto data = env_.folders->data_dir();
  std::optional<std::filesystem::path> db;
  if (data) db = *data / "history.db";
  service_ = std::make_shared<history::HistoryService>(history::HistoryServiceParts{
      state.settings.get(), &state.runtime->live, db, env_.clock, std::make_shared<HandleHistoryWindows>(env_.state)});
  recent_ = std::make_shared<sync::SharedRecentHistory>(service_->shared());
  events_ = std::make_shared<ShellEvents>(env_.state);

  loop_threads_ = std::make_unique<GuardedThreadLauncher>(*env_.threads);
  sync::SyncLoopEnv loop_env{*env_.clipboard, *env_.clock, *loop_threads_};
  loop_env.live = &state.runtime->live;
  loop_env.recent = recent_;
  loop_env.history_db = db;
  loop_env.materialized_dir = history::materialized_dir(*env_.folders);
  loop_env.verbose = env_.verbose;
  loop_env.history_shared = &service_->shared();
  loop_env.own_copy = &state.runtime->own_copy_text;
  runner_ = std::make_unique<LinkedRunner>(*this, std::move(loop_env));
}

HistoryWiring::~HistoryWiring() = default;

sync::SyncLoopRunner& HistoryWiring::runner() { return *runner_; }

void HistoryWiring::fill_commands(AppCommandParts& parts) {
  parts.history_service = service_;
  parts.history = std::shared_ptr<history::HistoryRuntime>(service_, &service_->runtime());
  parts.dedupe_events = events_;
  parts.clip_history = std::make_shared<ClipAccess>(service_);
}

}  // namespace kst::desktop::app
