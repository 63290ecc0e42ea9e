/*
 * Builds the shared-files errors, each a ShareError tag with the text to display, and lets callers
 * test the tag instead of comparing sentences.
 */
#include "core/shared_files/share_error.hpp"

#include <cstring>

namespace kst::shared_files {

namespace {
Error make(ShareErrorKind kind, std::string_view text) { return Error::of(ShareError{kind, 0}, std::string(text)); }
}  // namespace

Error share_message(std::string_view text) { return make(ShareErrorKind::kMessage, text); }
Error share_root_replaced() { return make(ShareErrorKind::kRootReplaced, kRootReplacedText); }
Error share_file_changed() { return make(ShareErrorKind::kFileChanged, kFileChangedText); }
Error share_access_removed() { return make(ShareErrorKind::kAccessRemoved, kAccessRemovedText); }
Error share_catalog_changed() { return make(ShareErrorKind::kCatalogChanged, kCatalogChangedText); }

Error share_io(int err, std::string_view doing) {
  std::string text(doing);
  // With an empty doing the system's text stands alone, without a leading colon.
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return Error::of(ShareError{ShareErrorKind::kIo, err}, std::move(text));
}

bool share_error_is(const Error& e, ShareErrorKind kind) {
  // An error of another family carries no ShareError, gives null here and counts as no match.
  const ShareError* k = e.kind<ShareError>();
  return k != nullptr && k->kind == kind;
}

}  // namespace kst::shared_files
