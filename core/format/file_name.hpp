#pragma once
// The one gate for file names that come from outside (a peer, a clip payload, an offer, a page) on
// their way to the file system. Such a name is free text; only a plain single-component name may
// become a path: no folder part, nothing that walks up, no control characters, bounded length.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::format {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name unchanged when it is safe to join to a folder; otherwise a validation error saying why:
// empty, "." or "..", a "/" or "\" separator, a NUL or other control character, invalid UTF-8, or
// longer than 255 bytes.
Result<std::string> safe_file_name(std::string_view name);

// The characters no shown name keeps: C0 controls, U+007F-U+009F, U+00AD, U+061C, U+180E,
// U+200B-U+200F, U+2028-U+202E, U+2060-U+2064, U+2066-U+206F and U+FEFF.
bool is_invisible_name_char(char32_t c);

// The name's last component ("/" or "\" separated), without its bidirectional marks, embeddings,
// overrides and isolates, when a file may be created under it: not empty, "." or "..", no white
// space at either end, no trailing ".", no ":", no control character, not a reserved device name
// before its first "." (con, prn, aux, nul, com1-9, lpt1-9, any ASCII case), and accepted by
// safe_file_name (valid UTF-8, at most 255 bytes). Otherwise none.
std::optional<std::string> received_file_name(std::string_view name);

// A name another device chose for a file it sends (a LAN offer, a shared folder's file): its
// invisible characters dropped first, so "invoice\u202Efdp.exe" cannot pass for a PDF, then
// received_file_name.
std::optional<std::string> peer_file_name(std::string_view name);

}  // namespace kst::format
