#pragma once
// One running copy per user. A second launch hands its working folder and arguments to the
// running copy and exits with code 0; the running copy handles its deep links and brings the main
// window forward.
//
// The hand-over message: the working folder, then the arguments (the program's own path first),
// each piece followed by one NUL, and one more NUL at the end. Neither a folder name nor an
// argument can hold a NUL, so any other byte ("|" included) stays inside its piece. The receiver
// reads up to the empty piece, replacing invalid UTF-8 with U+FFFD; a message without it was cut
// short (its sender gave up mid-way) and is not acted on.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "desktop/shell/app_handle.hpp"
#include "platform/single_instance.hpp"

namespace kst::desktop::shell {

inline constexpr std::chrono::milliseconds kHandoverWait{15'000};
inline constexpr std::chrono::milliseconds kHandoverPoll{100};
inline constexpr std::chrono::milliseconds kHandoverSendTimeout{5'000};
inline constexpr std::size_t kHandoverMaxBytes = 1 << 20;
inline constexpr std::string_view kDeepLinkScheme = "kestralon://";
// The link that shows or hides the clip picker of the running program, as the hotkey does: where
// the session offers no global shortcut (Wayland), the desktop's own shortcut runs
// "kestralon kestralon://picker".
inline constexpr std::string_view kPickerDeepLink = "kestralon://picker";

std::string handover_message_build(std::string_view working_dir, const std::vector<std::string>& args);

struct Handover {
  std::string working_dir;
  std::vector<std::string> args;
  bool complete = false;  // it ended with its empty piece
};
Handover handover_message_parse(std::string_view bytes);

// Starts the running copy's receiver: each whole message becomes `second_launch` on the loop of
// `handle`, once, in the order they arrive.
using SecondLaunch =
    std::function<void(AppHandle&, const std::vector<std::string>& args, std::string_view working_dir)>;
Status handover_listen(platform::SingleInstance& guard, AppHandle& handle, SecondLaunch second_launch);

// True when this process may run as the single instance: it holds the guard, or the guard cannot
// be made at all ("warn: singleton mutex could not be created; starting unguarded").
bool acquire_singleton_mutex(platform::SingleInstance& guard);

enum class HandoverOutcome : std::uint8_t {
  kHandedOver,  // "handed this launch to the running copy"
  kGaveUp,      // nothing answered within 15 s
  kTookOver,    // the other copy finished exiting; this one is now the single instance
  kRefused,     // the running copy refused the message (too large): said, and the process fails
};

// Waits for the running copy's receiver (probing the guard again between looks) and hands the
// launch over. A message delivered whole is never sent again, so a slow receiver does not get a
// launch twice. The caller ends the process with code 0 when it was handed over or nothing
// answered, with code 1 when it was refused, and goes on when this took over. `pause` waits one
// poll step (a sleep in the program; tests advance a clock).
HandoverOutcome launch_handover(platform::SingleInstance& guard, const Clock& clock, std::string_view working_dir,
                                const std::vector<std::string>& args,
                                const std::function<void(std::chrono::milliseconds)>& pause);

// In the running copy: the first argument that starts with "kestralon://" goes to
// `deep_link_handle` (one deep link per launch; the others are logged as ignored); then "second
// launch attempt; focusing existing window" and the main window is shown.
void single_instance_second_launch(AppHandle& handle, const std::vector<std::string>& args,
                                   std::string_view working_dir,
                                   const std::function<void(std::string_view)>& deep_link_handle);

}  // namespace kst::desktop::shell
