#pragma once
// Recognising sealed clip file names: "<created_at ms>-<8 hex device id>-<4 hex suffix>.kst".
// Names that peers send reach the clip store and its paths only after passing this check.

#include <string_view>

namespace kst {

// True only for a well-formed clip file name: a decimal u64 (one optional leading "+", leading
// zeros allowed), "-", 8 lower-case hex digits, "-", 4 lower-case hex digits, ".kst".
bool is_clip_file_name(std::string_view name);

}  // namespace kst
