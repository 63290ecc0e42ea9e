/*
 * Prepares a support report, uploads it and words the outcome for the user.
 * report_diagnostics_reduce() drops the account members and report_sanitize() scrubs the os, note,
 * diagnostics and log; api_report() sends the report just as it gets it, so both have to run
 * first. A success gives the server's trimmed id. A failure comes back as an Error, which
 * send_report_error() turns into a sentence and a retry flag for the command. Nothing is kept
 * between calls.
 */
#include "desktop/diagnostics/support_report.hpp"

#include <algorithm>
#include <cctype>

#include "core/base/text.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/diagnostics/report_log_tail.hpp"

namespace kst::desktop::diagnostics {

namespace api = kst::account;

// The pointer has no name and is never read: its type alone picks this overload.
json::RecordSpec kst_record(const SupportReport*) {
  using namespace kst::json;
  using R = SupportReport;
  return record("SupportReport", field("install_id", &R::install_id), field("app", &R::app),
                field("version", &R::version), field("platform", &R::platform), field("os", &R::os),
                field("kind", &R::kind), field("note", &R::note), field("diagnostics", &R::diagnostics),
                field("log", &R::log));
}

Result<std::string> report_kind_parse(std::string_view text) {
  if (text == "manual" || text == "crash" || text == "auto") return std::string(text);
  return Error("Unknown report kind.");
}

json::Value report_diagnostics_reduce(json::Value diagnostics) {
  json::Object* o = diagnostics.if_object();
  // Anything but an object has no members to reduce and goes back unchanged.
  if (!o) return diagnostics;
  // Each member is erased in its camelCase and its snake_case spelling, so either form of the
  // record is covered.
  for (std::string_view key : {"accountEmail", "accountPendingEmail", "account_email", "account_pending_email"})
    o->erase(key);
  // Only a text is replaced; a missing or null peer stays as it is, so the report still tells that
  // there was none.
  if (json::Value* peer = o->find("lastLanPeer"))
    if (const std::string* name = peer->if_string()) *peer = anonymous_device_label(*name);
  return diagnostics;
}

SupportReport report_sanitize(const ReportScrubber& scrubber, SupportReport report,
                              const std::vector<std::string>& profile_paths) {
  // The os text is the program's own ("linux x86_64"): a computer named after its system must not
  // hide what the report is about, so only the names are left out of its scrub.
  ReportScrubber fixed_text = scrubber;
  fixed_text.terms.clear();
  report.os = report_scrub_text(fixed_text, report.os);
  // Scrubbed before the cut: a private word lying across the last allowed character is still
  // matched whole, and the limit holds for the text after replacement.
  report.note = text_truncate_chars(report_scrub_text(scrubber, report.note), kReportNoteChars);
  report.diagnostics = report_scrub_json(scrubber, report.diagnostics);
  report.log = report_scrub_text(scrubber, report_log_tail(report.log, kReportLogBytes));
  report_value_prune(report.diagnostics, profile_paths);
  return report;
}

namespace {

bool report_id_ok(std::string_view id) {
  // The unsigned char parameter matters: std::isalnum is undefined for a negative char, which a
  // byte above 127 can be.
  return !id.empty() && id.size() <= 32 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Result<std::string> api_report(const api::ApiClient& client, const SupportReport& report) {
  // The body's keys in ascending order, as the server reads them ("app" first, "version" last);
  // the diagnostics go as they are.
  const std::string body = json::write(json::record_to_value(report));
  api::ApiRequest req;
  req.path = "/report";
  req.body = api::ApiBody::text(body);
  req.body.kind = api::ApiBody::Kind::kJson;
  const api::ApiExchange x = api::api_send(client, req);
  if (x.ok()) {
    auto text = api::api_success_text(x);
    // A body that could not be read passes its own error on, so both failures end in the same "bad
    // response" answer below.
    auto parsed = text.ok() ? json::parse(*text) : Result<json::Value>(std::move(text).error());
    if (!parsed.ok()) return core_error(CoreError::api("bad response: " + parsed.error().message()));
    const json::Value* id = parsed->find("report_id");
    if (!id || !id->if_string()) return core_error(CoreError::api("report accepted without an id"));
    std::string trimmed = trim_blanks(*id->if_string());
    if (!report_id_ok(trimmed)) return core_error(CoreError::api("bad response: malformed report id"));
    return trimmed;
  }
  // Only a 4xx answer is read as the server's verdict on the report; a failed transport or any
  // other status becomes the client's general error.
  if (x.transport_failed || x.status < 400 || x.status > 499) return api::api_error_from_http(x);
  const auto value = api::api_body_value(x);
  const auto code = api::api_error_member(value);
  // A 4xx without an error code in its body, say a bare 404, is told as "http 404" and not as a
  // rejection.
  if (!code) return core_error(CoreError::api("http " + std::to_string(x.status)));
  std::string message;
  // The server's own sentence wins; the texts below stand in only when it sent none.
  if (const json::Value* m = value->find("message"); m && m->if_string()) {
    message = *m->if_string();
  } else if (*code == "invalid") {
    message = "The server could not accept this report.";
  } else if (*code == "rate_limited") {
    message = "Too many reports have been sent from this install. Try again later.";
  } else {
    message = "The server rejected this report (" + *code + ").";
  }
  return core_error(CoreError::api_rejected(*code, message));
}

commands::CmdError send_report_error(const Error& err, std::string_view domain) {
  commands::CmdError e;
  e.context = "send_report";
  const CoreError* c = as_core_error(err);
  // An error that is no core error counts as a network failure and so as retryable.
  e.kind = c ? core_error_kind(*c) : ErrorKind::kNetwork;
  e.retryable = e.kind == ErrorKind::kNetwork || e.kind == ErrorKind::kServer;
  // The rate limit is told apart by the server's code and has to be tested before the general
  // rejection, which would match it too.
  if (c && c->code == CoreErrorCode::kApiRejected && c->text == "rate_limited") {
    e.message = "You have sent several reports today already. Try again tomorrow.";
  } else if (c && c->code == CoreErrorCode::kApiRejected) {
    e.message = std::string(domain) + " could not accept this report.";
  } else {
    e.message = "Could not reach " + std::string(domain) + ". Check your connection and try again.";
  }
  return e;
}

commands::CmdError send_report_no_server() {
  commands::CmdError e;
  e.context = "send_report";
  e.kind = ErrorKind::kValidation;
  e.retryable = false;
  e.message = std::string(kNoReportServer);
  return e;
}

std::string report_service_domain(std::string_view base) {
  const auto scheme = base.find("://");
  std::string_view rest = scheme == std::string_view::npos ? base : base.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    // A bracketed IPv6 host has colons of its own, so it ends at its bracket and not at the first
    // colon. Without a closing bracket, npos + 1 wraps to 0, the host is empty and the fallback
    // words are used.
    rest = rest.substr(0, rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return rest.empty() ? std::string("the support server") : std::string(rest);
}

}  // namespace kst::desktop::diagnostics
