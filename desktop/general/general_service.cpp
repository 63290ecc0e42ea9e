/*
 * Finds what the general commands need, preferring parts handed in over services found in the
 * context, and builds their rows from it. `start` fills the slots and, when it can, the dialog
 * runtime; `commands` then offers rows only for what was filled, so before `start` it returns
 * none.
 */
#include "desktop/general/general_service.hpp"

#include "desktop/general/general_command_table.hpp"
#include "desktop/settings/settings_service.hpp"

namespace kst::desktop::general {

Status GeneralService::start(service::ServiceContext& context) {
  if (!context.settings) return Error("no settings store");
  auto* tab = parts_.pending_tab;
  auto* deep_link = parts_.pending_deep_link;
  // The two slots are used as a pair: if either was not handed in, both come from the shell, or
  // from this service when there is no shell.
  if (!tab || !deep_link) {
    tab = &own_pending_tab_;
    deep_link = &own_pending_deep_link_;
    if (auto shell = context.need<MainWindowSlots>(name(), "shell"); shell.ok()) {
      tab = &(*shell)->pending_tab();
      deep_link = &(*shell)->pending_deep_link();
    }
  }
  slots_.emplace(OneShotSlots{*arrivals_, *tab, *deep_link});
  HistoryAccess* history = parts_.history.get();
  if (!history)
    if (auto found = context.need<HistoryAccess>(name(), "history"); found.ok()) history = *found;
  settings::LiveSettings* live = parts_.live;
  if (!live)
    if (auto found = context.need<settings::SettingsService>(name(), "settings"); found.ok()) live = (*found)->live();
  if (parts_.dialogs && history && parts_.report) {
    if (!live) return Error("the running copies are not there: the settings service is not started");
    // The engine pointer may still be null here; engine_requests_attach can set it later, and the
    // rows see it through their reference to this runtime.
    runtime_.emplace(GeneralRuntime{*context.settings, *live, parts_.engine, *parts_.dialogs,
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
