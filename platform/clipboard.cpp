/*
 * Holds what the clipboard implementations share: the doorbell, the registered wake and loss
 * callback, and the building of errors. When an implementation reports a change or a lost
 * connection, the registered target is copied under wake_m_ and called after unlocking. Errors
 * carry a typed kind beside their text, so code can branch on the kind while the user reads the
 * text.
 */
#include "platform/clipboard.hpp"

#include <string.h>

#include <cstring>
#include <utility>

namespace kst::platform {

void ChangeWake::ring() {
  {
    std::lock_guard l(m_);
    rung_ = true;
  }
  cv_.notify_one();
}

bool ChangeWake::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(m_);
  cv_.wait_until(l, deadline, [&] { return rung_; });
  // Cleared under the lock, so three rings before this call give one true and the next call waits
  // again.
  return std::exchange(rung_, false);
}

void Clipboard::set_change_wake(std::shared_ptr<ChangeWake> wake) {
  std::lock_guard l(wake_m_);
  wake_ = std::move(wake);
}

void Clipboard::set_loss_notice(std::function<void()> lost) {
  std::lock_guard l(wake_m_);
  lost_ = std::move(lost);
}

void Clipboard::notify_lost() {
  std::function<void()> lost;
  {
    std::lock_guard l(wake_m_);
    lost = lost_;
  }
  ring_availability();
  // Runs on a copy with wake_m_ released, so the callback may call set_loss_notice without
  // deadlock; a callback replaced meanwhile can still run once.
  if (lost) lost();
}

void Clipboard::ring_change_wake() {
  std::shared_ptr<ChangeWake> wake;
  {
    std::lock_guard l(wake_m_);
    wake = wake_;
  }
  if (wake) wake->ring();
}

std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail) {
  switch (failure) {
    case ClipboardFailure::kContentNotAvailable:
      return "The clipboard contents were not available in the requested format or the clipboard is empty.";
    case ClipboardFailure::kNotSupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardFailure::kOccupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardFailure::kConversionFailure:
      // The system's own text, typo included: the engine's user texts are matched against it.
      return "The image or the text that was about the be transferred to/from the clipboard could not be converted "
             "to the appropriate format.";
    case ClipboardFailure::kOther:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + std::string(detail);
}

Error clipboard_error(ClipboardFailure failure, std::string detail) {
  // Must come before the move below, which would leave a kOther text without its detail.
  std::string text = clipboard_failure_text(failure, detail);
  return Error::of(ClipboardError{failure, std::move(detail)}, std::move(text));
}

ClipboardFailure clipboard_failure_of(const Error& error) {
  const auto* e = error.kind<ClipboardError>();
  return e ? e->failure : ClipboardFailure::kOther;
}

std::string os_error_text(int code) {
  char buf[256];
  // The GNU form: returns either buf or a static text.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  std::string_view s = text ? text : "Operation failed";
  if (auto cr = s.find('\r'); cr != std::string_view::npos) s = s.substr(0, cr);
  // In the C locale, code 2 gives "OSError(2): No such file or directory".
  return "OSError(" + std::to_string(code) + "): " + std::string(s);
}

Error clipboard_os_error(int code, bool at_open) {
  return Error::of(ClipboardOsError{code, at_open}, os_error_text(code));
}

}  // namespace kst::platform
