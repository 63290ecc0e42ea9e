#pragma once
// The support report the "Save support report" command writes, until the diagnostics build the
// full one: the program's version, the platform, whether the sync engine runs, and the recent
// problems, with the user's folder and private names scrubbed.

#include <memory>
#include <optional>
#include <string>

#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::app {

class ProgramSupportReport final : public general::SupportReportSource {
 public:
  ProgramSupportReport(std::shared_ptr<settings::SettingsStore> settings,
                       std::shared_ptr<const diagnostics::RecentErrors> problems, std::function<bool()> engine_running,
                       std::optional<std::filesystem::path> home)
      : settings_(std::move(settings)),
        problems_(std::move(problems)),
        engine_running_(std::move(engine_running)),
        home_(std::move(home)) {}
  std::string support_report_text() override;

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<const diagnostics::RecentErrors> problems_;
  std::function<bool()> engine_running_;
  std::optional<std::filesystem::path> home_;
};

}  // namespace kst::desktop::app
