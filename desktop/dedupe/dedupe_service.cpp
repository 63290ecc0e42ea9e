#include "desktop/dedupe/dedupe_service.hpp"

#include "desktop/history/history_service.hpp"

namespace kst::desktop::dedupe {

Status DedupeService::start(service::ServiceContext& context) {
  if (!events_) return {};
  KST_TRY(auto* history, context.need<history::HistoryService>(name(), "history"));
  runtime_.emplace(DedupeRuntime{history->runtime(), history->windows(), *events_, {}});
  return {};
}

std::vector<commands::CommandEntry> DedupeService::commands() {
  if (!runtime_) return {};
  return dedupe_command_entries(*runtime_);
}

}  // namespace kst::desktop::dedupe
