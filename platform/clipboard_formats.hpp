#pragma once
// What the Linux clipboards (X11 selections and Wayland data offers) share: the names of the forms
// they offer and read, their text conversions and the limit on what they collect from another
// program.

#include <cstddef>
#include <string>
#include <string_view>

namespace kst::platform {

inline constexpr std::string_view kClipboardUtf8Type = "text/plain;charset=utf-8";
inline constexpr std::string_view kClipboardPngType = "image/png";
inline constexpr std::string_view kClipboardUriListType = "text/uri-list";
inline constexpr std::string_view kClipboardGnomeFilesType = "x-special/gnome-copied-files";

// Refuse to collect more than this from another program's clipboard content.
inline constexpr std::size_t kClipboardReadLimit = std::size_t{512} << 20;

// STRING is Latin-1: characters above U+00FF become "?". `text` is well-formed UTF-8.
std::string latin1_from_utf8(std::string_view text);
std::string utf8_from_latin1(std::string_view text);
// `bytes` as they are when they are UTF-8, else with invalid sequences replaced by U+FFFD.
std::string utf8_valid_or_lossy(std::string bytes);
// True when the password-manager hint's value says "secret" (trailing NULs, newlines and spaces
// are not part of it).
bool password_hint_says_secret(std::string_view value);

}  // namespace kst::platform
