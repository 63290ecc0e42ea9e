#pragma once
// The one gate for file names that come from outside (a peer, a clip payload, an offer, a page) on
// their way to the file system. Such a name is free text; only a plain single-component name may
// become a path: no folder part, nothing that walks up, no control characters, bounded length.

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::format {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name unchanged when it is safe to join to a folder; otherwise a validation error saying why:
// empty, "." or "..", a "/" or "\" separator, a NUL or other control character, invalid UTF-8, or
// longer than 255 bytes.
Result<std::string> safe_file_name(std::string_view name);

}  // namespace kst::format
