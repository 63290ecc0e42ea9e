/*
 * Builds the table of shell commands, pairing each command name with a handler that gets decoded
 * arguments and the host. The handlers capture nothing, so the table can be built before a host
 * exists, and their effects go through the host handed in with the call. The update commands share
 * one helper that turns a host failure into an error record.
 */
#include "desktop/commands/shell_commands.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::commands {

struct ShellOnArgs {
  bool on = false;
};
inline json::RecordSpec kst_record(const ShellOnArgs*) {
  return json::record("ShellOnArgs", json::field("on", &ShellOnArgs::on));
}
struct ShellTextArgs {
  std::string text;
};
inline json::RecordSpec kst_record(const ShellTextArgs*) {
  return json::record("ShellTextArgs", json::field("text", &ShellTextArgs::text));
}
struct ShellPulseArgs {
  diagnostics::Pulse pulse;
};
inline json::RecordSpec kst_record(const ShellPulseArgs*) {
  return json::record("ShellPulseArgs", json::field("pulse", &ShellPulseArgs::pulse));
}
struct ShellOpenArgs {
  bool open = false;
};
inline json::RecordSpec kst_record(const ShellOpenArgs*) {
  return json::record("ShellOpenArgs", json::field("open", &ShellOpenArgs::open));
}

namespace {

using UpdateAnswer = CmdResult<std::optional<std::string>>;

// An empty optional from the host is still a success and is passed on unchanged. Only a failed
// result becomes an error, which carries the display text of the failure under the given context.
UpdateAnswer shell_update_answer(ShellCommandHost& host, UpdateCheck which, std::string_view context) {
  auto r = host.update_check(which);
  if (!r) return command_error_from_updater(context, error_display_text(r.error()));
  return std::move(r).value();
}

}  // namespace

std::vector<CommandEntry> shell_command_entries() {
  using H = ShellCommandHost;
  constexpr auto kSync = CommandDispatch::kSync;
  constexpr auto kAsync = CommandDispatch::kAsync;
  std::vector<CommandEntry> t;
  t.push_back(command_entry<ShellOnArgs, H>("set_verbose_logging", kSync, [](const ShellOnArgs& a, H& h) {
    // The flag is stored before the log line is written, and the answer is read back from the host
    // instead of echoing the argument. Nothing here writes it to the settings.
    h.verbose_logging().store(a.on);
    log_line(a.on ? "verbose logging on (until restart)" : "verbose logging off");
    return CmdResult<bool>(h.verbose_logging().load());
  }));
  t.push_back(command_entry<ShellTextArgs, H>("render_qr", kSync,
                                              [](const ShellTextArgs& a, H& h) { return h.render_qr(a.text); }));
  // The calling window is taken first, then the host, then the pulse is used.
  t.push_back(command_entry<ShellPulseArgs, const CommandCall, H>(
      "ui_diagnostic_pulse", kSync, [](const ShellPulseArgs& a, const CommandCall& call, H& h) {
        h.ui_diagnostic_pulse(call.window, a.pulse);
        return cmd_ok();
      }));
  t.push_back(command_entry<ShellOpenArgs, H>("p2p_window", kSync, [](const ShellOpenArgs& a, H& h) {
    h.p2p_window(a.open);
    return cmd_ok();
  }));
  t.push_back(command_entry<CommandNoArgs, H>("open_project_page", kSync,
                                              [](const CommandNoArgs&, H& h) { return h.open_url(kProjectPageUrl); }));
  t.push_back(command_entry<CommandNoArgs, H>("quit_app", kSync, [](const CommandNoArgs&, H& h) {
    h.quit_app();
    return cmd_ok();
  }));
  // The update checks are the only entries dispatched as kAsync. They differ in the UpdateCheck
  // value they pass: kInstall here, then kPeek and kManual below.
  t.push_back(command_entry<CommandNoArgs, H>("check_for_update", kAsync, [](const CommandNoArgs&, H& h) {
    return shell_update_answer(h, UpdateCheck::kInstall, "check_for_update");
  }));
  t.push_back(command_entry<CommandNoArgs, H>("update_available", kAsync, [](const CommandNoArgs&, H& h) {
    return shell_update_answer(h, UpdateCheck::kPeek, "update_available");
  }));
  t.push_back(command_entry<CommandNoArgs, H>("check_updates_now", kAsync, [](const CommandNoArgs&, H& h) {
    return shell_update_answer(h, UpdateCheck::kManual, "update_available");
  }));
  return t;
}

}  // namespace kst::desktop::commands
