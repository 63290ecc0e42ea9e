#pragma once
// Keeping the computer awake while the program serves others. Each hold has a holder thread
// "keep-awake" (named, under the thread guard) that makes the request, reports whether the system
// accepted it, then waits until the hold is released and withdraws it. The handle is the release
// and owns the holder: dropping it wakes the holder and joins it, so the computer may sleep again
// once the drop returns. The program's features hold through one KeepAwakeHolder over it, so the
// system sees one request while any of them holds.

#include <memory>
#include <optional>
#include <string_view>

#include "desktop/service/keep_awake_holder.hpp"
#include "desktop/web/web_service.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

using web::kKeepAwakeWebReason;
inline constexpr std::string_view kKeepAwakeSharedFilesReason = "Kestralon shared files";

using service::KeepAwakeHandle;
using service::KeepAwakeHolder;

// Blocks until the holder has reported. Nothing, with one log line, when the holder cannot be
// started, the system refuses, or the holder ends before it reports.
std::optional<KeepAwakeHandle> keep_awake_start(platform::SleepInhibitor& inhibitor, platform::ThreadLauncher& threads,
                                                std::string_view reason);

// The program's one holder over the system's inhibitor; each request's holder thread runs on
// `threads`, which outlives the holder.
std::shared_ptr<KeepAwakeHolder> keep_awake_holder_new(std::shared_ptr<platform::SleepInhibitor> inhibitor,
                                                       platform::ThreadLauncher& threads);

}  // namespace kst::desktop::app
