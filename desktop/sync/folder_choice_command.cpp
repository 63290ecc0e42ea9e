/*
 * Joins the native folder picker to the storing of a sync root and offers the pair as one
 * asynchronous command. The picker's outcome decides the path: an error is passed on, a cancel
 * ends the call, and a folder goes to validate_sync_folder_choice, whose resolved root becomes the
 * answer.
 */
#include "desktop/sync/folder_choice_command.hpp"

#include "desktop/general/dialog_commands.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/folder_choice.hpp"

namespace kst::desktop::sync {

commands::CmdResult<std::optional<std::string>> choose_folder(general::GeneralRuntime& rt, SyncEngineHost& host,
                                                              const general::PickFolderArgs& args) {
  // Opened in the sync folder set now, unless the page names another.
  platform::FolderDialogRequest request = general::pick_folder_request(args);
  if (!args.start)
    if (const auto& root = host.deps().settings.snapshot()->sync_root) request.start_folder = *root;
  auto picked = general::pick_folder_path(rt, request, "choose_folder");
  if (!picked.ok()) return std::move(picked.error());
  // A cancel is a success holding an empty optional, so the caller can tell it from a failure;
  // returning here keeps the stored root as it is.
  if (!picked.value()) return std::optional<std::string>{};
  auto root = validate_sync_folder_choice(host, *picked.value());
  if (!root.ok()) return std::move(root.error());
  return std::optional<std::string>(std::move(root.value()));
}

std::vector<commands::CommandEntry> folder_choice_command_entries(general::GeneralRuntime& general,
                                                                  SyncEngineHost& engine) {
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<general::PickFolderArgs>(
      "choose_folder", commands::CommandDispatch::kAsync,
      [&rt = general, &host = engine](const general::PickFolderArgs& a) { return choose_folder(rt, host, a); }));
  return t;
}

}  // namespace kst::desktop::sync
