/*
 * Forwards each dialog request to whichever implementation is attached at that moment, or returns
 * an error when there is none.
 */
#include "desktop/shell/shell_dialogs.hpp"

namespace kst::desktop::shell {

void ShellDialogs::attach(std::shared_ptr<platform::Dialogs> dialogs) { *inner_.lock() = std::move(dialogs); }

Result<std::shared_ptr<platform::Dialogs>> ShellDialogs::current() {
  // The lock lasts for this statement only, so an open dialog doesn't block attach or another
  // request. The copied pointer keeps the implementation alive for the call even if it is replaced
  // meanwhile.
  std::shared_ptr<platform::Dialogs> d = *inner_.lock();
  if (!d) return Error(std::string(kShellDialogsMissing));
  return d;
}

Result<std::optional<platform::DialogEntry>> ShellDialogs::pick_folder(const platform::FolderDialogRequest& request) {
  KST_TRY(auto d, current());
  return d->pick_folder(request);
}

Result<std::optional<std::vector<platform::DialogEntry>>> ShellDialogs::pick_files() {
  KST_TRY(auto d, current());
  return d->pick_files();
}

Result<std::optional<platform::DialogEntry>> ShellDialogs::save_file(const platform::SaveDialogRequest& request) {
  KST_TRY(auto d, current());
  return d->save_file(request);
}

Result<bool> ShellDialogs::confirm(const platform::MessageBoxRequest& request) {
  KST_TRY(auto d, current());
  return d->confirm(request);
}

}  // namespace kst::desktop::shell
