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

// A clip's decrypted payload and its MIME type.
struct LoadedClip {
  Bytes payload;
  std::string mime;
};

// The clip history as these commands use it.
class HistoryAccess {
 public:
  virtual ~HistoryAccess() = default;
  // The clip name of item `id` of the in-memory recent-history list; none when it is not there
  // (the history database is not consulted).
  virtual std::optional<std::string> recent_clip_name(std::uint64_t id) = 0;
  // The named clip's payload; a failure's message is the sentence shown to the user ("This
  // clip's contents are no longer available on this device.").
  virtual Result<LoadedClip> load_clip(std::string_view clip_name) = 0;
  // Marks item `id` saved at `path` in the list and in its database row; silent when the item
  // has gone or the database cannot be written.
  virtual void mark_saved(std::uint64_t id, const std::filesystem::path& path) = 0;
};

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
  settings::LiveSettings& live;  // the engine's copy of the save folder
  settings::EngineRequestSlot& engine;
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
