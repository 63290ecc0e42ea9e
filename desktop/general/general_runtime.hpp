#pragma once
// What the general commands reach: the settings, the sync engine's request slot, the native
// dialogs, the known folders, and two parts built elsewhere that come in through small interfaces
// of this module (the clip history and the support report); and, apart, the slots the main window
// takes values from. Start-up builds both from the application state; the commands borrow them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "desktop/account/account_payloads.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/general/arrivals.hpp"
#include "desktop/settings/engine_requests.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::general {

// The clip history as these commands use it (general_service.hpp).
class HistoryAccess;

// The health check and the anonymous support report, as they read at the moment of the call;
// neither fails.
class SupportReportSource {
 public:
  virtual ~SupportReportSource() = default;
  virtual std::string support_report_text() = 0;
  virtual diagnostics::SupportHealth support_health() = 0;
};

struct GeneralRuntime {
  settings::SettingsStore& store;
  settings::LiveSettings& live;                   // the engine's copy of the save folder
  settings::EngineRequestSlot* engine = nullptr;  // the engine's requests; none: dropped
  platform::Dialogs& dialogs;
  const platform::KnownFolders& folders;
  HistoryAccess& history;
  SupportReportSource& report;
  // Where an accepted received file is noted for the window; none: not noted.
  ArrivalsQueue* arrivals = nullptr;
};

// The slots of the application state that the one-shot getters take from.
struct OneShotSlots {
  ArrivalsQueue& arrivals;
  Guarded<std::optional<std::string>>& pending_tab;
  Guarded<std::optional<account::DeepLinkCode>>& pending_deep_link;
};

}  // namespace kst::desktop::general
