#pragma once
// From an engine failure to a sentence the user can act on, and the limiter that keeps one
// repeated error from flooding the log.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kst::sync {

inline constexpr std::string_view kClipboardRejectedText = "The system clipboard rejected this item.";
inline constexpr std::string_view kClipboardHeldText =
    "The native clipboard is not accessible due to being held by another party.";
// A problem stays shown at least this long, even when the next attempt succeeds at once.
inline constexpr std::uint64_t kStatusErrorMinShowMs = 6'000;

// The user text for a failure of step `context` with the error text `error`. A WebDAV failure
// gets the sentence of its kind (core/storage/webdav_errors). Operating-system
// codes written as "(os error N)" or "(errno N)" are read as whole numbers, by their Linux values.
std::string sync_error_user_text(std::string_view context, std::string_view error);

inline constexpr std::string_view kCloudAppWaitingText =
    "Waiting for your cloud sync app (it looks offline or busy); will retry automatically.";
// The status of a poll that failed for now: a WebDAV server's failure has its own sentence, a sync
// folder's is the cloud app that fills it being offline or busy.
std::string sync_poll_transient_text(std::string_view error);

}  // namespace kst::sync
