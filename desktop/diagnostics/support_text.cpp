/*
 * Turns the collected support facts into the fixed text of the anonymous report and packs such a
 * text into a mailto link. The caller passes the result of support_report_text() to
 * support_mail_link(), which takes any text and does not check it.
 */
#include "desktop/diagnostics/support_text.hpp"

#include <fmt/format.h>

#include "core/base/encoding.hpp"

namespace kst::desktop::diagnostics {

std::string support_report_text(const SupportFacts& f, std::string_view version) {
  // A stopped engine is "stopped" even when the paused flag is set too.
  const std::string_view app_state = !f.engine_running ? "stopped" : f.paused ? "paused" : "running";
  // Storage that is not ok counts as "checking" only before any sync and with no issue found:
  // never synced with kStorageMissing is already a "problem".
  const std::string_view storage =
      f.storage_ok                                                                                          ? "ok"
      : (f.last_successful_sync == LastSuccessfulSync::kNever && f.issue_class == SupportIssueClass::kNone) ? "checking"
                                                                                                            : "problem";
  const auto available = [](bool b) { return b ? "available" : "unavailable"; };
  const auto on = [](bool b) { return b ? "on" : "off"; };
  // The arguments fill the braces by position and all are text, so two swapped ones would still
  // compile and report wrong values.
  return fmt::format(
      "Kestralon anonymous support report\n"
      "report_schema: 1\n"
      "app_version: {}\n"
      "platform: linux\n"
      "app_state: {}\n"
      "clipboard_access: {}\n"
      "secure_storage: {}\n"
      "sync_method: {}\n"
      "sync_storage: {}\n"
      "last_successful_sync: {}\n"
      "lan_service: {}\n"
      "other_devices_online: {}\n"
      "automatic_updates: {}\n"
      "issue_class: {}\n"
      "privacy: no clip contents, filenames, paths, URLs, names, email addresses, IP addresses, device "
      "identifiers, keys, tokens, or raw logs are included.\n",
      version, app_state, available(f.clipboard_access), available(f.secure_storage),
      support_sync_method_word(f.sync_method), storage, last_successful_sync_word(f.last_successful_sync),
      on(f.lan_service), f.other_devices_online ? "yes" : "no", on(f.automatic_updates),
      support_issue_class_word(f.issue_class));
}

std::string support_mail_link(std::string_view address, std::string_view version, std::string_view report_text) {
  const std::string subject = fmt::format("Kestralon support - v{}", version);
  const std::string body =
      fmt::format("Please describe what happened above this line.\n\n--- Anonymous diagnostics ---\n{}", report_text);
  // Subject and body are encoded whole, since a bare '&' or line feed in the report would break
  // the link; the address keeps its '@'.
  return "mailto:" + url_percent_encode(address, "@") + "?subject=" + url_percent_encode(subject) +
         "&body=" + url_percent_encode(body);
}

}  // namespace kst::desktop::diagnostics
