#pragma once
// The clip history as one of the program's services. What the history commands share with the
// clipboard loop (the recent-clips queue, the loop's request slot, the running engine's clip
// opener, the ids of search hits outside the queue) and the commands' runtime over it exist from
// construction, so the loop's runner and the tray are built over them before the services start.
// Start takes the settings service, whose runtime the limits and retention commands change, and
// the shell, whose windows the picker and the duplicate finder are. The service is also the clip
// access the general dialogs find. It starts no thread of its own: the loop runs on the sync
// engine's "sync" thread and the commands on the dispatcher's.

#include <memory>
#include <optional>
#include <vector>

#include "desktop/general/general_service.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/history_windows.hpp"
#include "desktop/history/shell_history_windows.hpp"
#include "desktop/service/service.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::history {

// All of it belongs to the program and outlives the service.
struct HistoryServiceParts {
  settings::SettingsStore* settings = nullptr;
  settings::LiveSettings* live = nullptr;           // the running copies of the settings
  std::optional<std::filesystem::path> history_db;  // none: the platform has no data folder
  const Clock* clock = nullptr;
  // Tests: the picker's and the duplicate finder's windows in place of the shell's.
  std::shared_ptr<HistoryWindows> windows;
};

class HistoryService final : public service::Service, public general::HistoryAccess {
 public:
  // The parts but `windows` must all be set.
  explicit HistoryService(HistoryServiceParts parts);

  std::string_view name() const override { return "history"; }
  std::vector<std::string_view> needs() const override { return {"settings", "shell"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  HistoryShared& shared() { return *shared_; }
  HistoryLoopSlot& loop_slot() { return *loop_slot_; }
  EngineClipSlot& engine_slot() { return *engine_slot_; }
  HistoryWindows& windows() { return *windows_; }
  // What the commands, the tray and the dialogs borrow.
  HistoryRuntime& runtime() { return runtime_; }
  // What web access's clip source keeps for as long as it serves (it may outlive a stop).
  std::shared_ptr<HistoryShared> shared_handle() { return shared_; }
  std::shared_ptr<HistoryLoopSlot> loop_handle() { return loop_slot_; }
  std::shared_ptr<EngineClipSlot> engine_handle() { return engine_slot_; }
  const std::optional<std::filesystem::path>& history_db() const { return parts_.history_db; }

  // The clips as the dialog commands read and mark them.
  std::optional<std::string> recent_clip_name(std::uint64_t id) override;
  Result<general::LoadedClip> load_clip(std::string_view clip_name) override;
  void mark_saved(std::uint64_t id, const std::filesystem::path& path) override;

 private:
  HistoryServiceParts parts_;
  std::shared_ptr<HistoryShared> shared_ = std::make_shared<HistoryShared>();
  std::shared_ptr<HistoryLoopSlot> loop_slot_ = std::make_shared<HistoryLoopSlot>();
  std::shared_ptr<EngineClipSlot> engine_slot_ = std::make_shared<EngineClipSlot>();
  SearchIdMap search_ids_;
  HistoryRuntime runtime_;
  ShellHistoryWindows shell_windows_;  // the shell's, attached at start
  HistoryWindows* windows_ = nullptr;
  settings::SettingsRuntime* settings_ = nullptr;  // set by start
};

}  // namespace kst::desktop::history
