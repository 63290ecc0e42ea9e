#pragma once
// The commands that ask the user through a native dialog and then act on the answer. Each runs
// as an asynchronous command: the dialog blocks the command's worker, never the window thread,
// and no lock is held while a dialog is open. A cancelled dialog is an answer, not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/general/general_runtime.hpp"

namespace kst::desktop::general {

inline constexpr std::string_view kSupportReportFileName = "Kestralon-support-report.txt";

// What a page says of the folder it asks for: the dialog's title (bounded, "Choose a folder" when
// none) and the folder it opens in (the field's current folder).
struct PickFolderArgs {
  std::optional<std::string> title;
  std::optional<std::string> start;
};
json::RecordSpec kst_record(const PickFolderArgs*);
platform::FolderDialogRequest pick_folder_request(const PickFolderArgs& args);

// The chosen folder's path, or null when cancelled; failures carry `context` (the folder choice
// of the sync location shares the picker).
commands::CmdResult<std::optional<std::string>> pick_folder_path(GeneralRuntime& rt,
                                                                 const platform::FolderDialogRequest& request,
                                                                 std::string_view context = "pick_folder_path");
// The chosen files' paths in the dialog's order; the empty list when cancelled.
commands::CmdResult<std::vector<std::string>> pick_files_for_send(GeneralRuntime& rt);
// Picks the folder for received files, saves it as `save_dir` and then sets the engine's copy;
// the path, or null when cancelled.
commands::CmdResult<std::optional<std::string>> set_save_dir(GeneralRuntime& rt);
// Saves the file of the received file clip of recent-history item `id` where the user chooses.
commands::CmdStatus save_clip_file(GeneralRuntime& rt, std::uint64_t id);
// Accepts the received file clip of recent-history item `id`: saves it, under its own name made
// safe, in the save folder (else the download folder), records where, notes it for the window and
// answers the saved path.
commands::CmdResult<std::string> accept_clip_file(GeneralRuntime& rt, std::uint64_t id);
// Saves the anonymous support report; true when written, false when cancelled.
commands::CmdResult<bool> save_support_report(GeneralRuntime& rt);
// Asks for confirmation, then asks the sync engine to clear the history everywhere or on this
// device only, as `delete_everywhere` read before the box opened says.
commands::CmdStatus clear_remote_history(GeneralRuntime& rt);

// The name offered for a clip's file: the clip's own name when it is a safe file name, else its
// last component with control characters removed and cut to the name limit, else "file".
std::string clip_file_default_name(std::string_view name);

}  // namespace kst::desktop::general
