/*
 * Settles what a launch does when another copy may be running: take over the singleton, hand its
 * folder and arguments across, or give up. The arguments travel as one text with bars between the
 * pieces and a zero byte at the end, which the parser splits again. On the receiving side, deep
 * links are handled first and the main window is shown last.
 */
#include "desktop/app/single_instance.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"

namespace kst::desktop::app {

// "/home/u" with the arguments "app" and "x" becomes "/home/u|app|x" and the zero byte.
std::string handover_message_build(std::string_view working_dir, const std::vector<std::string>& args) {
  std::string out(working_dir);
  out.push_back('|');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back('|');
    out += args[i];
  }
  out.push_back('\0');
  return out;
}

Handover handover_message_parse(std::string_view bytes) {
  // Bytes after the first zero are ignored; without one, the whole input is read.
  const auto nul = bytes.find('\0');
  const std::string text = utf8::lossy(bytes.substr(0, nul));
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // The loop has stored at least one piece, even for empty input, so `front()` is valid. Text
  // without a bar is all working folder, with no arguments.
  Handover h;
  h.working_dir = std::move(pieces.front());
  h.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return h;
}

// True means this launch may go on, not that it holds the mutex: when none can be created, the
// program still starts.
bool acquire_singleton_mutex(platform::SingleInstance& guard) {
  switch (guard.acquire()) {
    case platform::SingletonProbe::kAcquired:
      return true;
    case platform::SingletonProbe::kUnavailable:
      log_line("warn: singleton mutex could not be created; starting unguarded");
      return true;
    case platform::SingletonProbe::kHeldElsewhere:
      return false;
  }
  return false;
}

HandoverOutcome launch_handover(platform::SingleInstance& guard, const Clock& clock, std::string_view working_dir,
                                const std::vector<std::string>& args,
                                const std::function<void(std::chrono::milliseconds)>& pause) {
  // Measured on the monotonic clock, so a change of the system time neither shortens nor stretches
  // the wait.
  const auto deadline = clock.monotonic() + kHandoverWait;
  for (;;) {
    // A copy that is exiting may have no receiver and still hold the mutex, so both are tried each
    // round. The deadline comes after them, which gives at least one attempt even when the time is
    // already up.
    if (guard.receiver_present()) break;
    if (acquire_singleton_mutex(guard)) {
      log_line("previous copy finished exiting; taking over as the singleton");
      return HandoverOutcome::kTookOver;
    }
    if (clock.monotonic() >= deadline) {
      log_line("a copy holds the singleton but never answered; exiting rather than starting a second one");
      return HandoverOutcome::kGaveUp;
    }
    pause(kHandoverPoll);
  }
  (void)guard.send(handover_message_build(working_dir, args), kHandoverSendTimeout);
  log_line("handed this launch to the running copy");
  return HandoverOutcome::kHandedOver;
}

void single_instance_second_launch(AppHandle& handle, const std::vector<std::string>& args,
                                   std::string_view /*working_dir*/,
                                   const std::function<void(std::string_view)>& deep_link_handle) {
  // Each argument that begins with the scheme, in exactly that letter case, is passed on; without
  // a handler the links are skipped and the window is still shown.
  for (const auto& a : args)
    if (a.size() >= kDeepLinkScheme.size() && a.compare(0, kDeepLinkScheme.size(), kDeepLinkScheme) == 0 &&
        deep_link_handle)
      deep_link_handle(a);
  log_line("second launch attempt; focusing existing window");
  handle.show_main_window();
}

}  // namespace kst::desktop::app
