/*
 * Builds the table that ties the shell's command names to calls on a ShellCommandHost. Each entry
 * names the record its arguments are read into, whether it runs synchronously or asynchronously,
 * and a small closure that calls the host and shapes the answer. Opening a page, a folder or a
 * mail, and the update checks, are asynchronous; flags, the QR picture, pulses and quitting are
 * synchronous. Two helpers put a command's context on errors from the opener and the updater.
 */
#include "desktop/app/shell_commands.hpp"

#include <system_error>

#include "core/base/log.hpp"
#include "desktop/app/log_file.hpp"

namespace kst::desktop::app {

struct ShellOnArgs {
  bool on = false;
};
// The pointer parameter is unnamed and never read: its type alone selects the record description.
// The other argument structs follow the same pattern, and the quoted field name is the JSON key.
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
// The pulse is nested, so the arguments look like {"pulse": {...}} and the pulse's own fields are
// described with its type.
inline json::RecordSpec kst_record(const ShellPulseArgs*) {
  return json::record("ShellPulseArgs", json::field("pulse", &ShellPulseArgs::pulse));
}
struct ShellOpenArgs {
  bool open = false;
};
inline json::RecordSpec kst_record(const ShellOpenArgs*) {
  return json::record("ShellOpenArgs", json::field("open", &ShellOpenArgs::open));
}

// The target is a short name for a link, not an address; open_link_url turns it into one.
struct ShellLinkArgs {
  std::string target;
};
inline json::RecordSpec kst_record(const ShellLinkArgs*) {
  return json::record("ShellLinkArgs", json::field("target", &ShellLinkArgs::target));
}

// Matches exactly and by case: "github" gives the project page, while "GitHub" or a full address
// gives nullopt. The page can therefore pick from these three links but cannot have an address of
// its own opened through this command.
std::optional<std::string_view> open_link_url(std::string_view target) {
  if (target == "website") return kWebsiteUrl;
  if (target == "support") return kSupportUrl;
  if (target == "github") return kProjectPageUrl;
  return std::nullopt;
}

namespace {

// A failure of the opener carries the command's own context. The commands that open something
// are asynchronous: the opener waits for its launcher's answer, which would hold the command
// thread.
commands::CmdStatus shell_open(ShellCommandHost& host, std::string_view target, std::string_view context) {
  // The target is only a view, so the caller's string must live until this call returns.
  auto opened = host.open_url(target);
  // Only the message is taken from the host's error; the context given here names the command that
  // failed.
  if (!opened.ok()) return commands::command_error_from_opener(context, opened.error().message);
  return commands::cmd_ok();
}

using UpdateAnswer = commands::CmdResult<std::optional<std::string>>;

UpdateAnswer shell_update_answer(ShellCommandHost& host, UpdateCheck which, std::string_view context) {
  auto r = host.update_check(which);
  if (!r) return commands::command_error_from_updater(context, commands::error_display_text(r.error()));
  // An empty optional is a successful answer too and passes through unchanged; only a failed check
  // becomes an error.
  return std::move(r).value();
}

}  // namespace

// The closures keep a reference to the host, so it must outlive every entry made here.
std::vector<commands::CommandEntry> shell_command_entries(ShellCommandHost& host) {
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<ShellOnArgs>("set_verbose_logging", kSync, [&h = host](const ShellOnArgs& a) {
    h.verbose_logging().store(a.on);
    log_line(a.on ? "verbose logging on (until restart)" : "verbose logging off");
    // Answers with the flag read back after the store, so the page shows the state in force.
    return commands::CmdResult<bool>(h.verbose_logging().load());
  }));
  t.push_back(commands::command_entry<ShellTextArgs>(
      "render_qr", kSync, [&h = host](const ShellTextArgs& a) { return h.render_qr(a.text); }));
  // The pulse is kept for the window that sent it.
  t.push_back(commands::command_entry<ShellPulseArgs, const commands::CommandCall>(
      "ui_diagnostic_pulse", kSync, [&h = host](const ShellPulseArgs& a, const commands::CommandCall& call) {
        h.ui_diagnostic_pulse(call.window, a.pulse);
        return commands::cmd_ok();
      }));
  t.push_back(commands::command_entry<ShellOpenArgs>("p2p_window", kSync, [&h = host](const ShellOpenArgs& a) {
    h.p2p_window(a.open);
    return commands::cmd_ok();
  }));
  // The link is a temporary string that lives until shell_open returns, which is long enough for
  // the view it is passed as.
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "email_support", kAsync,
      [&h = host](const commands::CommandNoArgs&) { return shell_open(h, h.support_mail_link(), "email_support"); }));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "open_project_page", kAsync,
      [&h = host](const commands::CommandNoArgs&) { return h.open_url(kProjectPageUrl); }));
  t.push_back(commands::command_entry<ShellLinkArgs>("open_link", kAsync, [&h = host](const ShellLinkArgs& a) {
    const auto url = open_link_url(a.target);
    // A target of "docs", for example, opens nothing and answers "unknown link target: docs".
    if (!url)
      return commands::CmdStatus(commands::command_error_internal("open_link", "unknown link target: " + a.target));
    return h.open_url(*url);
  }));
  // The log file shown selected in its folder; the folder itself before the first line is written.
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "open_log_folder", kAsync, [&h = host](const commands::CommandNoArgs&) -> commands::CmdStatus {
        const auto folder = h.log_folder();
        if (!folder) return commands::command_error_internal("open_log_folder", "This computer has no log folder.");
        const std::filesystem::path log = *folder / kLogFileName;
        std::error_code ec;
        // With the error code overload a missing file or a failed lookup gives false instead of
        // throwing, and both lead to opening the folder.
        if (!std::filesystem::is_regular_file(log, ec)) return shell_open(h, folder->string(), "open_log_folder");
        auto shown = h.reveal_file(log);
        if (!shown.ok()) return commands::command_error_from_opener("open_log_folder", shown.error().message);
        return commands::cmd_ok();
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "open_third_party_licenses", kAsync, [&h = host](const commands::CommandNoArgs&) -> commands::CmdStatus {
        // The local copy is preferred, so the licences can be read offline; the web page serves
        // when no copy is found.
        if (const auto file = h.third_party_licenses_file())
          return shell_open(h, file->string(), "open_third_party_licenses");
        return shell_open(h, kThirdPartyLicensesUrl, "open_third_party_licenses");
      }));
  // The answer is success even when the host finds no application handle yet and only logs the
  // request.
  t.push_back(
      commands::command_entry<commands::CommandNoArgs>("quit_app", kSync, [&h = host](const commands::CommandNoArgs&) {
        h.quit_app();
        return commands::cmd_ok();
      }));
  // The three update commands share one path through shell_update_answer and differ in the kind of
  // check they pass to the host. Until the set-up has supplied the updater, each of them answers
  // with an error.
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "check_for_update", kAsync, [&h = host](const commands::CommandNoArgs&) {
        return shell_update_answer(h, UpdateCheck::kInstall, "check_for_update");
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "update_available", kAsync, [&h = host](const commands::CommandNoArgs&) {
        return shell_update_answer(h, UpdateCheck::kPeek, "update_available");
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "check_updates_now", kAsync, [&h = host](const commands::CommandNoArgs&) {
        return shell_update_answer(h, UpdateCheck::kManual, "update_available");
      }));
  return t;
}

}  // namespace kst::desktop::app
