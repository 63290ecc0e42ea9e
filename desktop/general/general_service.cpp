#include "desktop/general/general_service.hpp"

#include "desktop/general/general_command_table.hpp"

namespace kst::desktop::general {

Status GeneralService::start(service::ServiceContext& context) {
  if (!context.settings) return Error("no settings store");
  if (!parts_.pending_tab || !parts_.pending_deep_link)
    return Error("the main window's pending slots are not handed in");
  slots_.emplace(OneShotSlots{*arrivals_, *parts_.pending_tab, *parts_.pending_deep_link});
  HistoryAccess* history = parts_.history.get();
  if (!history)
    if (auto found = context.need<HistoryAccess>(name(), "history"); found.ok()) history = *found;
  if (parts_.dialogs && history && parts_.report) {
    if (!parts_.live || !parts_.engine) return Error("the running copies and the engine's requests are not handed in");
    runtime_.emplace(GeneralRuntime{*context.settings, *parts_.live, *parts_.engine, *parts_.dialogs,
                                    context.settings->folders(), *history, *parts_.report, arrivals_.get()});
  }
  return {};
}

std::vector<commands::CommandEntry> GeneralService::commands() {
  std::vector<commands::CommandEntry> rows;
  if (runtime_) rows = dialog_command_entries(*runtime_);
  if (slots_)
    for (auto& row : one_shot_command_entries(*slots_)) rows.push_back(std::move(row));
  return rows;
}

}  // namespace kst::desktop::general
