#pragma once
// The capture's pure rules: the fingerprint of a clipboard bitmap, the progressive-selection test
// (a text that extends or shortens the previous own text within 10 s replaces it), and the file
// selections this program materialized itself, which are never captured.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/clip/file_list.hpp"
#include "core/crypto/key.hpp"

namespace kst::sync {

inline constexpr std::uint64_t kProgressiveWindowMs = 10'000;

// SHA-256 over the width and height (u64 little-endian) and the RGBA bytes: equal bitmaps give
// equal values without PNG encoding.
crypto::Bytes32 image_capture_fingerprint(std::uint64_t width, std::uint64_t height, ByteView rgba);

// Runs of white space become one space; none at either end.
std::string collapse_whitespace(std::string_view text);

// The newest recent-history entry as the progressive merge sees it.
struct PreviousCapture {
  std::string name;
  std::string device;
  std::string mime;
  std::uint64_t time_ms = 0;
  bool pinned = false;
};
bool progressive_selection_extends(const PreviousCapture& previous, std::string_view previous_text,
                                   std::string_view own_device, std::string_view new_mime, std::string_view new_text,
                                   std::uint64_t created_ms);

// The paths unchanged, or none of them when any lies inside `materialized` (canonically or as
// written, whole components).
std::vector<clip::ClipboardFile> file_selection_drop_materialized(
    std::vector<clip::ClipboardFile> files, const std::optional<std::filesystem::path>& materialized);

}  // namespace kst::sync
