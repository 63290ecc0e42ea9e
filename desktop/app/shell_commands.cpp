#include "desktop/app/shell_commands.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::app {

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

struct ShellLinkArgs {
  std::string target;
};
inline json::RecordSpec kst_record(const ShellLinkArgs*) {
  return json::record("ShellLinkArgs", json::field("target", &ShellLinkArgs::target));
}

std::optional<std::string_view> open_link_url(std::string_view target) {
  if (target == "website") return kWebsiteUrl;
  if (target == "support") return kSupportUrl;
  if (target == "github") return kProjectPageUrl;
  return std::nullopt;
}

namespace {

// A failure of the opener carries the command's own context.
commands::CmdStatus shell_open(ShellCommandHost& host, std::string_view target, std::string_view context) {
  auto opened = host.open_url(target);
  if (!opened.ok()) return commands::command_error_from_opener(context, opened.error().message);
  return commands::cmd_ok();
}

using UpdateAnswer = commands::CmdResult<std::optional<std::string>>;

UpdateAnswer shell_update_answer(ShellCommandHost& host, UpdateCheck which, std::string_view context) {
  auto r = host.update_check(which);
  if (!r) return commands::command_error_from_updater(context, commands::error_display_text(r.error()));
  return std::move(r).value();
}

}  // namespace

std::vector<commands::CommandEntry> shell_command_entries() {
  using H = ShellCommandHost;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<ShellOnArgs, H>("set_verbose_logging", kSync, [](const ShellOnArgs& a, H& h) {
    h.verbose_logging().store(a.on);
    log_line(a.on ? "verbose logging on (until restart)" : "verbose logging off");
    return commands::CmdResult<bool>(h.verbose_logging().load());
  }));
  t.push_back(commands::command_entry<ShellTextArgs, H>(
      "render_qr", kSync, [](const ShellTextArgs& a, H& h) { return h.render_qr(a.text); }));
  // The calling window is taken first, then the host, then the pulse is used.
  t.push_back(commands::command_entry<ShellPulseArgs, const commands::CommandCall, H>(
      "ui_diagnostic_pulse", kSync, [](const ShellPulseArgs& a, const commands::CommandCall& call, H& h) {
        h.ui_diagnostic_pulse(call.window, a.pulse);
        return commands::cmd_ok();
      }));
  t.push_back(commands::command_entry<ShellOpenArgs, H>("p2p_window", kSync, [](const ShellOpenArgs& a, H& h) {
    h.p2p_window(a.open);
    return commands::cmd_ok();
  }));
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "open_project_page", kSync, [](const commands::CommandNoArgs&, H& h) { return h.open_url(kProjectPageUrl); }));
  t.push_back(commands::command_entry<ShellLinkArgs, H>("open_link", kSync, [](const ShellLinkArgs& a, H& h) {
    const auto url = open_link_url(a.target);
    if (!url)
      return commands::CmdStatus(commands::command_error_internal("open_link", "unknown link target: " + a.target));
    return h.open_url(*url);
  }));
  // A file manager opened on the folder shows the log file in it.
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "open_log_folder", kSync, [](const commands::CommandNoArgs&, H& h) -> commands::CmdStatus {
        const auto folder = h.log_folder();
        if (!folder) return commands::command_error_internal("open_log_folder", "This computer has no log folder.");
        return shell_open(h, folder->string(), "open_log_folder");
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "open_third_party_licenses", kSync, [](const commands::CommandNoArgs&, H& h) -> commands::CmdStatus {
        if (const auto file = h.third_party_licenses_file())
          return shell_open(h, file->string(), "open_third_party_licenses");
        return shell_open(h, kThirdPartyLicensesUrl, "open_third_party_licenses");
      }));
  t.push_back(
      commands::command_entry<commands::CommandNoArgs, H>("quit_app", kSync, [](const commands::CommandNoArgs&, H& h) {
        h.quit_app();
        return commands::cmd_ok();
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "check_for_update", kAsync, [](const commands::CommandNoArgs&, H& h) {
        return shell_update_answer(h, UpdateCheck::kInstall, "check_for_update");
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "update_available", kAsync, [](const commands::CommandNoArgs&, H& h) {
        return shell_update_answer(h, UpdateCheck::kPeek, "update_available");
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs, H>(
      "check_updates_now", kAsync, [](const commands::CommandNoArgs&, H& h) {
        return shell_update_answer(h, UpdateCheck::kManual, "update_available");
      }));
  return t;
}

}  // namespace kst::desktop::app
