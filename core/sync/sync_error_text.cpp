/*
 * Turns raw error text into a sentence for the user by matching lower-cased phrases and system
 * error numbers. Both entry points ask the WebDAV table first; after that a failed poll falls back
 * to one fixed waiting text, while other failures go through an ordered list of causes where the
 * first match wins.
 */
#include "core/sync/sync_error_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "core/base/ascii.hpp"
#include "core/storage/webdav_errors.hpp"

namespace kst::sync {

namespace {

// Every number written after "os error " or "errno ", read whole ("os error 22" is 22, never 2).
std::set<long> error_text_os_codes(std::string_view lower) {
  std::set<long> codes;
  for (std::string_view tag : {std::string_view("os error "), std::string_view("errno ")}) {
    for (std::size_t at = lower.find(tag); at != std::string_view::npos; at = lower.find(tag, at + 1)) {
      std::size_t i = at + tag.size();
      long v = 0;
      std::size_t digits = 0;
      // Nine digits at most keep `v` within a 32-bit `long`.
      while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && digits < 9) {
        v = v * 10 + (lower[i] - '0');
        ++i;
        ++digits;
      }
      // A digit still following means the nine-digit cap cut the number short, so it is discarded
      // rather than recorded as a wrong code. In "(os error 13)" the scan stops at the parenthesis
      // and records 13.
      if (digits > 0 && (i >= lower.size() || lower[i] < '0' || lower[i] > '9')) codes.insert(v);
    }
  }
  return codes;
}

// The words must be written in lower case, since the text they are sought in has been lowered and
// the comparison is exact.
bool error_text_has_any(std::string_view lower, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (lower.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// An error without a WebDAV sentence leaves no trace in the result, so a caller that needs the
// detail must keep `error` itself.
std::string sync_poll_transient_text(std::string_view error) {
  if (auto sentence = storage::webdav_error_sentence(ascii_lower(error))) return std::string(*sentence);
  return std::string(kCloudAppWaitingText);
}

std::string sync_error_user_text(std::string_view context, std::string_view error) {
  const std::string lower = ascii_lower(error);
  // Comparing whole numbers keeps "os error 28" from matching code 2, as a search for "os error 2"
  // would.
  const std::set<long> codes = error_text_os_codes(lower);
  auto code_is = [&](std::initializer_list<long> want) {
    for (long c : want)
      if (codes.contains(c)) return true;
    return false;
  };
  // A WebDAV server's failures first: their texts never name this device's disk or folder.
  if (auto sentence = storage::webdav_error_sentence(lower)) return std::string(*sentence);
  if (code_is({ENOSPC, EDQUOT}) ||
      error_text_has_any(lower, {"no space left on device", "not enough space on the disk"}))
    return "This device is out of storage. Free disk space, then copy the clip again.";
  // Tested before the permission case, so an error that carries both signs gets the sign-in
  // advice.
  if (error_text_has_any(lower, {"need authenticator"}))
    return "Can't read your sync folder: your cloud app's sign-in (for example Nextcloud) has expired. Open that "
           "app, or System Settings, and sign in again -- syncing resumes on its own once it is fixed.";
  if (code_is({EACCES, EPERM}) || error_text_has_any(lower, {"permission denied"}))
    return "Can't read your sync folder: permission was denied. Make sure the folder still exists and this app is "
           "allowed to open it.";
  if (code_is({ENOENT}) || error_text_has_any(lower, {"no such file"}))
    return "Your sync folder is missing: it may have moved, or your cloud app is not running. Re-pick the folder in "
           "Settings if it moved.";
  // `kClipboardHeldText` reaches this branch through its words "held by another party"; rewording
  // that constant means changing this phrase too.
  if (error_text_has_any(lower, {"held by another party", "clipboard occupied"}))
    return "Another app is holding the clipboard, so Kestralon could not write to it (a remote-desktop session, "
           "Office, or a clipboard manager are the usual causes). The clip is safe in your history -- click it to "
           "copy.";
  // An unrecognised error is shown in its original case, not the lowered copy.
  return fmt::format("Sync problem while {}: {}", context, error);
}

}  // namespace kst::sync
