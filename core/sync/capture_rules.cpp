/*
 * Compares captures without touching engine state; only the file-selection rule goes to the file
 * system, to resolve paths. Bitmaps are compared by hash, and texts after their white space is
 * collapsed, so a changed line break alone does not matter. A file selection passes whole or comes
 * back empty.
 */
#include "core/sync/capture_rules.hpp"

#include <array>

#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"

namespace kst::sync {

namespace {

bool capture_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool capture_text_mime(std::string_view mime) { return format::clip_content_is_text(format::clip_content_kind(mime)); }

// Whether `path` is `folder` or below it, comparing whole components.
bool capture_path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // Skipped because "/tmp/out/" ends in an empty component, which would otherwise have to equal
    // the "a" of "/tmp/out/a".
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

crypto::Bytes32 image_capture_fingerprint(std::uint64_t width, std::uint64_t height, ByteView rgba) {
  Bytes buf;
  buf.reserve(16 + rgba.size());
  // The dimensions are hashed too, so 2 x 3 and 3 x 2 bitmaps with identical bytes still differ.
  for (std::uint64_t v : {width, height})
    for (int i = 0; i < 8; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  buf.insert(buf.end(), rgba.begin(), rgba.end());
  return crypto::core_sha256(buf);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (capture_is_space(c)) {
      // The space is only owed here and written before the next visible character, so trailing
      // white space yields nothing: " a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

bool progressive_selection_extends(const PreviousCapture& previous, std::string_view previous_text,
                                   std::string_view own_device, std::string_view new_mime, std::string_view new_text,
                                   std::uint64_t created_ms) {
  if (previous.pinned || previous.name.empty() || previous.device != own_device) return false;
  if (!capture_text_mime(previous.mime) || !capture_text_mime(new_mime)) return false;
  // The order test comes first because the unsigned subtraction would wrap for an earlier capture.
  // A gap of exactly 10000 ms still counts.
  if (created_ms < previous.time_ms || created_ms - previous.time_ms > kProgressiveWindowMs) return false;
  const std::string a = collapse_whitespace(previous_text);
  const std::string b = collapse_whitespace(new_text);
  if (a.empty() || b.empty()) return false;
  return a.starts_with(b) || b.starts_with(a);
}

std::vector<clip::ClipboardFile> file_selection_drop_materialized(
    std::vector<clip::ClipboardFile> files, const std::optional<std::filesystem::path>& materialized) {
  if (!materialized) return files;
  std::error_code ec;
  const auto folder_canon = std::filesystem::weakly_canonical(*materialized, ec);
  const bool have_canon = !ec;
  for (const auto& f : files) {
    const std::filesystem::path written(f.path);
    if (capture_path_within(written, *materialized)) return {};
    std::error_code pec;
    const auto canon = std::filesystem::weakly_canonical(written, pec);
    // Catches a path that reaches the folder through a symbolic link. If either side does not
    // resolve, the as-written test above decides alone.
    if (have_canon && !pec && capture_path_within(canon, folder_canon)) return {};
  }
  return files;
}

}  // namespace kst::sync
