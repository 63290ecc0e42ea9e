#pragma once
// The support report: one JSON document the user previews and then sends, with the install id,
// the program's version, why it was sent ("manual", "crash", "auto"), the user's note, the
// technical diagnostics and the newest part of the log, every text scrubbed of private details
// first; its upload to "<base>/report" and what the user is told when that fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/cmd_error.hpp"
#include "desktop/diagnostics/report_scrub.hpp"

namespace kst::desktop::diagnostics {

inline constexpr std::size_t kReportLogBytes = 262'144;
inline constexpr std::size_t kReportNoteChars = 1000;

struct SupportReport {
  std::string install_id;
  std::string app = "desktop";
  std::string version;
  std::string platform;
  std::string os;
  std::string kind;
  std::string note;
  json::Value diagnostics;
  std::string log;
};
json::RecordSpec kst_record(const SupportReport*);

// "manual", "crash" and "auto" exactly; any other text fails with "Unknown report kind.".
Result<std::string> report_kind_parse(std::string_view text);

// The diagnostics record as a report carries it: without the account e-mail members, and the
// last LAN peer's name as its anonymous device label.
json::Value report_diagnostics_reduce(json::Value diagnostics);

// The note scrubbed and cut to 1000 characters, the os, diagnostics and log scrubbed (the log cut
// to its newest 262,144 bytes first), then the diagnostics pruned of strings that still look like
// a user folder or one of `profile_paths`.
SupportReport report_sanitize(const ReportScrubber& scrubber, SupportReport report,
                              const std::vector<std::string>& profile_paths);

// POSTs the report to "<base>/report" without credentials. The id the server gives (1 to 32
// letters or digits, blanks around it trimmed), or the core error: Api "bad response: …",
// "report accepted without an id", the client's general error, or ApiRejected with the server's
// code and a message.
Result<std::string> api_report(const kst::account::ApiClient& client, const SupportReport& report);

// What the send command answers for a failed upload; `domain` names the service in the sentences.
commands::CmdError send_report_error(const Error& err, std::string_view domain);

// What the send command answers when no report server is set and no account is linked.
inline constexpr std::string_view kNoReportServer =
    "No report server is set, so the report was not sent. Link this device to an account to send reports.";
commands::CmdError send_report_no_server();

// The host of an API base ("https://h:1/x" → "h"), or "the support server" when it names none.
std::string report_service_domain(std::string_view base);

}  // namespace kst::desktop::diagnostics
