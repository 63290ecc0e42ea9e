#pragma once
// The native dialogs of the running program. The commands are built before the shell, and only a
// windowed shell runs the GTK loop the dialogs are shown on, so the shell attaches them when it
// starts; until then, and in a shell without windows, every dialog fails with a sentence that
// says so (a dialog posted to a loop that never runs would wait forever).

#include <memory>

#include "core/base/guarded.hpp"
#include "platform/dialogs.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kShellDialogsMissing = "Dialogs are not available in this session (no display).";

class ShellDialogs final : public platform::Dialogs {
 public:
  void attach(std::shared_ptr<platform::Dialogs> dialogs);

  Result<std::optional<platform::DialogEntry>> pick_folder(const platform::FolderDialogRequest& request) override;
  Result<std::optional<std::vector<platform::DialogEntry>>> pick_files() override;
  Result<std::optional<platform::DialogEntry>> save_file(const platform::SaveDialogRequest& request) override;
  Result<bool> confirm(const platform::MessageBoxRequest& request) override;

 private:
  Result<std::shared_ptr<platform::Dialogs>> current();
  Guarded<std::shared_ptr<platform::Dialogs>> inner_;
};

}  // namespace kst::desktop::shell
