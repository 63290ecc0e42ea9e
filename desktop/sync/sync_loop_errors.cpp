/*
 * Words errors and declined clips for the log and the status, trying each error as a CoreError
 * first and falling back to its own text and the internal kind.
 */
#include "desktop/sync/sync_loop_errors.hpp"

#include <fmt/format.h>

#include "core/error/core_error.hpp"

namespace kst::desktop::sync {

std::string loop_error_text(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return core_error_fmt(*ce);
  return e.to_string();
}

ErrorKind loop_error_kind(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return core_error_kind(*ce);
  return ErrorKind::kInternal;
}

std::string skip_debug_text(const kst::sync::ClipSkipReason& r) {
  using K = kst::sync::ClipSkipKind;
  switch (r.kind) {
    case K::kPaused:
      return "Paused";
    case K::kDuplicate:
      return "Duplicate";
    case K::kJustApplied:
      return "JustApplied";
    case K::kTextOnlyMode:
      return "TextOnlyMode";
    case K::kTooLarge:
      // Doubled braces are fmt's escape: size 12 with cap 10 reads "TooLarge { size: 12, cap: 10
      // }".
      return fmt::format("TooLarge {{ size: {}, cap: {} }}", r.size, r.cap);
  }
  return "Paused";
}

std::string too_large_text(const kst::sync::ClipSkipReason& r) {
  return fmt::format("{} bytes exceeds the {} byte limit", r.size, r.cap);
}

}  // namespace kst::desktop::sync
