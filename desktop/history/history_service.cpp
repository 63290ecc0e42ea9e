#include "desktop/history/history_service.hpp"

#include "desktop/history/history_command_table.hpp"
#include "desktop/settings/settings_service.hpp"

namespace kst::desktop::history {

HistoryService::HistoryService(HistoryServiceParts parts)
    : parts_(std::move(parts)), runtime_{*parts_.settings, *parts_.live, *shared_,          *loop_slot_,
                                         *engine_slot_,    search_ids_,  parts_.history_db, *parts_.clock} {}

Status HistoryService::start(service::ServiceContext& context) {
  KST_TRY(auto* settings, context.need<settings::SettingsService>(name(), "settings"));
  settings_ = settings->runtime();
  if (!settings_) return Error("service history needs settings, which is not started");
  return {};
}

std::vector<commands::CommandEntry> HistoryService::commands() {
  if (!settings_) return {};
  return history_command_entries(runtime_, *settings_, *parts_.windows);
}

}  // namespace kst::desktop::history
