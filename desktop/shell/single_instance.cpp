/*
 * Passes a second launch to the copy already running, or takes its place once it is gone. The
 * launching side packs folder and arguments into one message and alternates between sending it and
 * trying the guard until one succeeds or time runs out. The running side parses the bytes in the
 * receiver's callback, drops incomplete messages and posts the rest to its event loop, where a
 * deep link is opened and a window shown.
 */
#include "desktop/shell/single_instance.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "desktop/shell/hotkey.hpp"

namespace kst::desktop::shell {

// Folder "/a" with the single argument "x" becomes "/a", NUL, "x", NUL, NUL: six bytes, the last
// being the end mark.
std::string handover_message_build(std::string_view working_dir, const std::vector<std::string>& args) {
  std::string out(working_dir);
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

Handover handover_message_parse(std::string_view bytes) {
  Handover h;
  bool first = true;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto nul = bytes.find('\0', start);
    const std::string_view piece = bytes.substr(start, nul == std::string_view::npos ? nul : nul - start);
    // The first piece is exempt from the end test, so an empty working folder is read as a folder
    // and not as the end of the message.
    if (!first && piece.empty()) {
      h.complete = true;
      break;
    }
    if (first)
      h.working_dir = utf8::lossy(piece);
    else
      h.args.push_back(utf8::lossy(piece));
    first = false;
    // A piece without its NUL is still stored, but complete stays false, so callers must check
    // that flag before using the arguments.
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return h;
}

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
  // The deadline is tested only after a full round, so at least one send or guard attempt is made.
  // A send begun just before 15 s may still use its own 5 s timeout, which can bring the return
  // close to 20 s.
  const auto deadline = clock.monotonic() + kHandoverWait;
  const std::string message = handover_message_build(working_dir, args);
  for (;;) {
    // A receiver that does not take the message belongs to a copy that is exiting (or one whose
    // queue is full): this launch is not handed over, and it tries again or waits for that copy
    // to go.
    if (guard.receiver_present()) {
      const platform::HandoverResult sent = guard.send(message, kHandoverSendTimeout);
      switch (sent.reply) {
        case platform::HandoverReply::kTaken:
          log_line("handed this launch to the running copy");
          return HandoverOutcome::kHandedOver;
        case platform::HandoverReply::kNoAnswer:
          // Delivered whole: the running copy may still act on it, so it is not sent again.
          log_fmt("warn: the running copy did not answer within {} ms", kHandoverSendTimeout.count());
          log_line("handed this launch to the running copy");
          return HandoverOutcome::kHandedOver;
        case platform::HandoverReply::kRefused:
          log_line("error: the running copy refused this launch (" + log_outside(sent.reason) +
                   "); nothing was handed over");
          return HandoverOutcome::kRefused;
        case platform::HandoverReply::kNotTaken:
          break;
      }
    }
    // Tried in every round, even when a receiver was present but did not take the message, since
    // that copy may exit between two polls. A guard that can't be created also ends the wait here
    // as a takeover.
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
}

Status handover_listen(platform::SingleInstance& guard, AppHandle& handle, SecondLaunch second_launch) {
  // The callback may run many times, so each posted task gets its own copy of second_launch. The
  // handle is captured by reference and must outlive both the listener and the tasks still queued.
  return guard.listen(
      [&handle, second_launch = std::move(second_launch)](std::string bytes) {
        Handover h = handover_message_parse(bytes);
        if (!h.complete) {
          log_line("warn: second launch: a hand-over message that was cut short was dropped");
          return;
        }
        handle.post([&handle, second_launch, h = std::move(h)] {
          if (second_launch) second_launch(handle, h.args, h.working_dir);
        });
      },
      kHandoverMaxBytes);
}

void single_instance_second_launch(AppHandle& handle, const std::vector<std::string>& args,
                                   std::string_view /*working_dir*/,
                                   const std::function<void(std::string_view)>& deep_link_handle) {
  std::size_t ignored = 0;
  bool handled = false;
  for (const auto& a : args) {
    if (!a.starts_with(kDeepLinkScheme)) continue;
    if (handled) {
      ++ignored;
      continue;
    }
    handled = true;
    // Both spellings are accepted, with and without a trailing slash; a longer path falls through
    // to the general handler.
    if (a == kPickerDeepLink || a == std::string(kPickerDeepLink) + "/") {
      // The picker alone, as the hotkey shows it: no main window comes up over it.
      log_line("second launch: the picker link; showing or hiding the picker");
      show_picker_window(handle);
      return;
    }
    // The link is handled before the window is shown, and a launch without one skips this and just
    // brings the window forward.
    if (deep_link_handle) deep_link_handle(a);
  }
  if (ignored) log_fmt("second launch: {} more deep link(s) ignored; one is opened per launch", ignored);
  log_line("second launch attempt; focusing existing window");
  handle.show_main_window();
}

}  // namespace kst::desktop::shell
