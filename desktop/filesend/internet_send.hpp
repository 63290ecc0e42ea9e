#pragma once
// One internet send request: local files to an account's e-mail address (a contact, or this
// account's own devices, optionally one of them). Every file becomes one transfer that the
// file-send engine offers, waits an answer for and carries over the route ladder, each step
// recorded in the transfer list. A recipient none of whose devices is online, or who never
// answers, gets the rest of the request parked in the e-mail outbox, which the transfers
// supervisor sends again later (at most five offers, none queued after 15 minutes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/filesend/internet_host.hpp"

namespace kst::desktop::filesend {

inline constexpr std::uint32_t kSendAttemptsMax = 5;
inline constexpr std::uint64_t kRequeueWindowMs = 900'000;
inline constexpr std::string_view kGaveUpSending = "gave up -- recipient did not accept after repeated attempts";

struct FileSendRequest {
  std::string to_email;  // used exactly as given
  std::vector<std::string> paths;
  std::optional<std::string> to_device_id;  // one own device; none: every eligible one
  bool from_outbox = false;                 // a resend of an e-mail outbox entry
  std::uint32_t attempts = 0;               // offers already made for this request
  std::optional<std::uint64_t> queued_at_ms;
  // The e-mail outbox entry this request sends: it stays there, less the files that reached an
  // outcome, until the whole request has one (a quit leaves it for the next start), and once a
  // cancel has taken it out no further file of it goes.
  std::optional<std::string> outbox_id;
};

// Blocks for the whole request. The entries it wrote, in order (one per file that reached an
// outcome, plus at most one "queued" or "error" entry), or the text of why nothing could start.
Result<std::vector<transfers::FilesendTransfer>> run_file_send(const InternetHost& host,
                                                               const FileSendRequest& request);

}  // namespace kst::desktop::filesend
