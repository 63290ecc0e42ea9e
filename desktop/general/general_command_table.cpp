/*
 * Builds the rows that tie command names to the functions doing the work. Each row names its
 * argument record, says whether it runs synchronously or asynchronously, and holds a small body
 * that unpacks the arguments and calls one function. The dialog rows share one runtime and the
 * getter rows one set of slots, both by reference, so a later change to either is seen by rows
 * already built. The password row holds no shared state.
 */
#include "desktop/general/general_command_table.hpp"

#include <cstdint>
#include <string>

#include "core/json/codec.hpp"
#include "desktop/general/dialog_commands.hpp"
#include "desktop/general/one_shot_commands.hpp"

namespace kst::desktop::general {

namespace {

// Serves both save_clip_file and accept_clip_file. An id that is not in the recent history ends in
// "No such history item." before any dialog opens or file is written.
struct SaveClipFileArgs {
  std::uint64_t id = 0;
};
json::RecordSpec kst_record(const SaveClipFileArgs*) {
  return json::record("SaveClipFileArgs", json::field("id", &SaveClipFileArgs::id));
}

// `mutable` so the body can wipe the decoded copy of the password it is handed.
struct PasswordCheckArgs {
  mutable std::string password;
};
json::RecordSpec kst_record(const PasswordCheckArgs*) {
  return json::record("PasswordCheckArgs", json::field("password", &PasswordCheckArgs::password));
}

// A row whose body takes what the table was built over.
template <class Args, class Over, class Body>
commands::CommandEntry general_row(std::string_view name, commands::CommandDispatch dispatch, Over& over, Body body) {
  // `over` is captured by reference and `body` by value: the row owns its body but only borrows
  // the runtime or slots.
  return commands::command_entry<Args>(name, dispatch,
                                       [&over, body = std::move(body)](const Args& a) { return body(a, over); });
}

}  // namespace

std::vector<commands::CommandEntry> dialog_command_entries(GeneralRuntime& runtime) {
  using commands::CommandNoArgs;
  using R = GeneralRuntime;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  // The page's wishes become a dialog request first, so a blank title turns into "Choose a folder"
  // and a relative start such as "docs" is dropped before the picker sees it.
  t.push_back(general_row<PickFolderArgs>("pick_folder_path", kAsync, runtime, [](const PickFolderArgs& a, R& rt) {
    return pick_folder_path(rt, pick_folder_request(a));
  }));
  t.push_back(general_row<CommandNoArgs>("pick_files_for_send", kAsync, runtime,
                                         [](const CommandNoArgs&, R& rt) { return pick_files_for_send(rt); }));
  t.push_back(general_row<CommandNoArgs>("set_save_dir", kAsync, runtime,
                                         [](const CommandNoArgs&, R& rt) { return set_save_dir(rt); }));
  t.push_back(general_row<SaveClipFileArgs>("save_clip_file", kAsync, runtime,
                                            [](const SaveClipFileArgs& a, R& rt) { return save_clip_file(rt, a.id); }));
  // Synchronous, although save_clip_file with the same arguments is not: this body opens no dialog
  // and writes straight into the save folder or, when none is set, the downloads folder.
  t.push_back(
      general_row<SaveClipFileArgs>("accept_clip_file", commands::CommandDispatch::kSync, runtime,
                                    [](const SaveClipFileArgs& a, R& rt) { return accept_clip_file(rt, a.id); }));
  t.push_back(general_row<CommandNoArgs>("save_support_report", kAsync, runtime,
                                         [](const CommandNoArgs&, R& rt) { return save_support_report(rt); }));
  // The credential-store probe behind it is answered again for a few seconds (the source keeps it).
  t.push_back(
      general_row<CommandNoArgs>("support_health", commands::CommandDispatch::kSync, runtime,
                                 [](const CommandNoArgs&, R& rt) -> commands::CmdResult<diagnostics::SupportHealth> {
                                   return rt.report.support_health();
                                 }));
  // Takes no arguments: whether the clearing covers every device or this one comes from the stored
  // setting, not from the page.
  t.push_back(general_row<CommandNoArgs>("clear_remote_history", kAsync, runtime,
                                         [](const CommandNoArgs&, R& rt) { return clear_remote_history(rt); }));
  return t;
}

std::vector<commands::CommandEntry> one_shot_command_entries(OneShotSlots& slots) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  using R = OneShotSlots;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  // Taking empties the waiting list, so a second call with no push between gets an empty list. The
  // saved paths stay known.
  t.push_back(general_row<CommandNoArgs>("take_arrivals", kSync, slots, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::vector<ArrivedFile>>(arrivals_take(rt.arrivals));
  }));
  t.push_back(general_row<CommandNoArgs>("take_pending_tab", kSync, slots, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::optional<std::string>>(take_pending_tab(rt.pending_tab));
  }));
  t.push_back(general_row<CommandNoArgs>("take_pending_deep_link", kSync, slots, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::optional<account::DeepLinkCode>>(take_pending_deep_link(rt.pending_deep_link));
  }));
  // Built with command_entry directly, as there is nothing to capture. `a` is const, but its
  // mutable field still reaches password_check as a modifiable string.
  t.push_back(command_entry<PasswordCheckArgs>("password_check", kSync, [](const PasswordCheckArgs& a) {
    return commands::CmdResult<std::optional<std::string>>(password_check(a.password));
  }));
  return t;
}

}  // namespace kst::desktop::general
