#pragma once
// The general commands as one of the program's services: the one-shot getters over the slots the
// main window takes values from, and, once the program hands in the dialogs and the support report
// and the clip history's service runs (found by `HistoryAccess`), the dialog and file commands. It
// keeps the files received and saved since the main window last asked, which the file-send side
// tells it of. Its rows run against its own runtime; what it borrows belongs to the program and
// outlives the service.

#include <memory>
#include <optional>
#include <vector>

#include "desktop/general/general_runtime.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::general {

// A clip's decrypted payload and its MIME type.
struct LoadedClip {
  Bytes payload;
  std::string mime;
};

// The clip history as the dialog commands use it; the history service implements it.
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

// The main window's pending tab and deep link, which the shell writes and the one-shot getters
// take; the shell service implements it.
class MainWindowSlots {
 public:
  virtual ~MainWindowSlots() = default;
  virtual Guarded<std::optional<std::string>>& pending_tab() = 0;
  virtual Guarded<std::optional<account::DeepLinkCode>>& pending_deep_link() = 0;
};

// What the program hands the service besides its context and the services it finds: the running
// copies are the settings service's, the main window's slots the shell's (none started: slots of
// the service's own), and the sync service attaches the engine's requests.
struct GeneralServiceParts {
  // The dialog family needs these and the clip history; without one it is left out.
  platform::Dialogs* dialogs = nullptr;
  std::shared_ptr<SupportReportSource> report;
  // The files received and saved, shared with the sync loop, which saves the file clips that
  // arrive; none: a queue of the service's own.
  std::shared_ptr<ArrivalsQueue> arrivals;
  // Tests: in place of what the service finds.
  std::shared_ptr<HistoryAccess> history;
  settings::LiveSettings* live = nullptr;
  settings::EngineRequestSlot* engine = nullptr;
  Guarded<std::optional<std::string>>* pending_tab = nullptr;
  Guarded<std::optional<account::DeepLinkCode>>* pending_deep_link = nullptr;
};

class GeneralService final : public service::Service {
 public:
  explicit GeneralService(GeneralServiceParts parts)
      : parts_(std::move(parts)), arrivals_(parts_.arrivals ? parts_.arrivals : std::make_shared<ArrivalsQueue>()) {}

  std::string_view name() const override { return "general"; }
  std::vector<std::string_view> needs() const override { return {"history", "settings", "shell"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  // The dialog commands' runtime, for the folder choice that also needs the sync engine; null
  // before start or without the dialogs.
  GeneralRuntime* runtime() { return runtime_ ? &*runtime_ : nullptr; }
  // The program's file dialogs; none in tests of other parts.
  platform::Dialogs* dialogs() const { return parts_.dialogs; }
  // The running engine's requests (the history's clearing), from the sync service that holds them.
  void engine_requests_attach(settings::EngineRequestSlot& requests) {
    if (runtime_ && !runtime_->engine) runtime_->engine = &requests;
  }

  // A received file the user saved, for the main window's "Received ..." dialog.
  void file_saved(ArrivedFile file) { recent_received_push(*arrivals_, std::move(file)); }
  // The latest saved files, which a page may open.
  std::vector<std::string> saved_paths() { return arrivals_saved_paths(*arrivals_); }

 private:
  GeneralServiceParts parts_;
  std::shared_ptr<ArrivalsQueue> arrivals_;
  std::optional<GeneralRuntime> runtime_;
  Guarded<std::optional<std::string>> own_pending_tab_;
  Guarded<std::optional<account::DeepLinkCode>> own_pending_deep_link_;
  std::optional<OneShotSlots> slots_;
};

}  // namespace kst::desktop::general
