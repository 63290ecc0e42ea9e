#include "desktop/app/history_wiring.hpp"

#include "core/base/log.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/history/materialized_sweep.hpp"

namespace kst::desktop::app {
namespace {

constexpr std::string_view kHistoryWiringNoWindows = "this session has no windows";

}  // namespace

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
  events_ = std::make_shared<ShellEvents>(env_.state);
}

HistoryWiring::~HistoryWiring() = default;

sync::SyncLoopEnv HistoryWiring::loop_env(platform::ThreadLauncher& threads) {
  AppState& state = *env_.state;
  sync::SyncLoopEnv env{*env_.clipboard, *env_.clock, threads};
  env.live = &state.runtime->live;
  env.history_db = service_->runtime().history_db;
  env.materialized_dir = history::materialized_dir(*env_.folders);
  env.verbose = env_.verbose;
  env.own_copy = &state.runtime->own_copy_text;
  env.usage = state.usage;
  return env;
}

void HistoryWiring::fill_commands(AppCommandParts& parts) {
  parts.history_service = service_;
  parts.history = std::shared_ptr<history::HistoryRuntime>(service_, &service_->runtime());
  parts.dedupe_events = events_;
  parts.clip_history = std::make_shared<ClipAccess>(service_);
}

}  // namespace kst::desktop::app
