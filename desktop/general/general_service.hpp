#pragma once
// The general commands as one of the program's services: the one-shot getters over the slots the
// main window takes values from, and, once the program hands in the dialogs, the clip history and
// the support report, the dialog and file commands. It keeps the files received and saved since
// the main window last asked, which the file-send side tells it of. Its rows run against its own
// runtime; what it borrows belongs to the program and outlives the service.

#include <memory>
#include <optional>
#include <vector>

#include "desktop/general/general_runtime.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::general {

struct GeneralServiceParts {
  settings::LiveSettings* live = nullptr;
  settings::EngineRequestSlot* engine = nullptr;
  // The dialog family needs all three; without one it is left out.
  platform::Dialogs* dialogs = nullptr;
  std::shared_ptr<HistoryAccess> history;
  std::shared_ptr<SupportReportSource> report;
  Guarded<std::optional<std::string>>* pending_tab = nullptr;
  Guarded<std::optional<account::DeepLinkCode>>* pending_deep_link = nullptr;
};

class GeneralService final : public service::Service {
 public:
  explicit GeneralService(GeneralServiceParts parts) : parts_(std::move(parts)) {}

  std::string_view name() const override { return "general"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  // The dialog commands' runtime, for the folder choice that also needs the sync engine; null
  // before start or without the dialogs.
  GeneralRuntime* runtime() { return runtime_ ? &*runtime_ : nullptr; }
  // The program's file dialogs; none in tests of other parts.
  platform::Dialogs* dialogs() const { return parts_.dialogs; }

  // A received file the user saved, for the main window's "Received ..." dialog.
  void file_saved(ArrivedFile file) { recent_received_push(arrivals_, std::move(file)); }
  // The latest saved files, which a page may open.
  std::vector<std::string> saved_paths() { return arrivals_saved_paths(arrivals_); }

 private:
  GeneralServiceParts parts_;
  ArrivalsQueue arrivals_;
  std::optional<GeneralRuntime> runtime_;
  std::optional<OneShotSlots> slots_;
};

}  // namespace kst::desktop::general
