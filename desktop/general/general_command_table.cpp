#include "desktop/general/general_command_table.hpp"

#include <cstdint>
#include <string>

#include "core/json/codec.hpp"
#include "desktop/general/dialog_commands.hpp"
#include "desktop/general/one_shot_commands.hpp"

namespace kst::desktop::general {

namespace {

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

}  // namespace

std::vector<commands::CommandEntry> dialog_command_entries() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  using R = GeneralRuntime;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs, R>("pick_folder_path", kAsync,
                                              [](const CommandNoArgs&, R& rt) { return pick_folder_path(rt); }));
  t.push_back(command_entry<CommandNoArgs, R>("pick_files_for_send", kAsync,
                                              [](const CommandNoArgs&, R& rt) { return pick_files_for_send(rt); }));
  t.push_back(command_entry<CommandNoArgs, R>("set_save_dir", kAsync,
                                              [](const CommandNoArgs&, R& rt) { return set_save_dir(rt); }));
  t.push_back(command_entry<SaveClipFileArgs, R>(
      "save_clip_file", kAsync, [](const SaveClipFileArgs& a, R& rt) { return save_clip_file(rt, a.id); }));
  t.push_back(command_entry<CommandNoArgs, R>("save_support_report", kAsync,
                                              [](const CommandNoArgs&, R& rt) { return save_support_report(rt); }));
  t.push_back(command_entry<CommandNoArgs, R>("clear_remote_history", kAsync,
                                              [](const CommandNoArgs&, R& rt) { return clear_remote_history(rt); }));
  return t;
}

std::vector<commands::CommandEntry> one_shot_command_entries() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  using R = OneShotSlots;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs, R>("take_arrivals", kSync, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::vector<ArrivedFile>>(arrivals_take(rt.arrivals));
  }));
  t.push_back(command_entry<CommandNoArgs, R>("take_pending_tab", kSync, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::optional<std::string>>(take_pending_tab(rt.pending_tab));
  }));
  t.push_back(command_entry<CommandNoArgs, R>("take_pending_deep_link", kSync, [](const CommandNoArgs&, R& rt) {
    return commands::CmdResult<std::optional<account::DeepLinkCode>>(take_pending_deep_link(rt.pending_deep_link));
  }));
  t.push_back(command_entry<PasswordCheckArgs>("password_check", kSync, [](const PasswordCheckArgs& a) {
    return commands::CmdResult<std::optional<std::string>>(password_check(a.password));
  }));
  return t;
}

}  // namespace kst::desktop::general
