#include "desktop/history/history_service.hpp"

#include "desktop/history/history_command_table.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/settings/settings_service.hpp"

namespace kst::desktop::history {

HistoryService::HistoryService(HistoryServiceParts parts)
    : parts_(std::move(parts)),
      runtime_{*parts_.settings, *parts_.live, *shared_,          *loop_slot_,
               *engine_slot_,    search_ids_,  parts_.history_db, *parts_.clock},
      windows_(parts_.windows ? parts_.windows.get() : &shell_windows_) {}

Status HistoryService::start(service::ServiceContext& context) {
  KST_TRY(auto* settings, context.need<settings::SettingsService>(name(), "settings"));
  settings_ = settings->runtime();
  if (!settings_) return Error("service history needs settings, which is not started");
  // A session without a shell has no windows: the window commands then fail as the shell's would.
  if (auto shell = context.need<service::ShellHandle>(name(), "shell"); shell.ok()) shell_windows_.attach(*shell);
  return {};
}

std::vector<commands::CommandEntry> HistoryService::commands() {
  if (!settings_) return {};
  return history_command_entries(runtime_, *settings_, *windows_);
}

std::optional<std::string> HistoryService::recent_clip_name(std::uint64_t id) {
  auto q = shared_->recent.lock();
  if (const auto* e = q->find_id(id)) return e->name;
  return std::nullopt;
}

Result<general::LoadedClip> HistoryService::load_clip(std::string_view clip_name) {
  KST_TRY(Bytes payload, history_load_clip(runtime_, clip_name));
  general::LoadedClip out{std::move(payload), {}};
  auto q = shared_->recent.lock();
  for (const auto& e : *q)
    if (e.name == clip_name) out.mime = e.mime;
  return out;
}

void HistoryService::mark_saved(std::uint64_t id, const std::filesystem::path& path) {
  history_mark_saved(runtime_, id, path);
}

}  // namespace kst::desktop::history
