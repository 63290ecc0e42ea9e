#pragma once
// The failures of the shared-files core that are its own: the fixed sentences and the four states
// the pages tell apart (the folder replaced, the file changed, access removed, the catalog
// changed), and the operating system's failures on the shared folder. Core and JSON failures pass
// through as the errors they are. Every one displays as its message.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::shared_files {

enum class ShareErrorKind : std::uint8_t {
  kMessage,
  kRootReplaced,
  kFileChanged,
  kAccessRemoved,
  kCatalogChanged,
  kIo,
};

struct ShareError {
  ShareErrorKind kind = ShareErrorKind::kMessage;
  int os_code = 0;  // kIo: the errno value
  friend bool operator==(const ShareError&, const ShareError&) = default;
};

inline constexpr std::string_view kRootReplacedText =
    "The folder or drive is missing or has been replaced. Select it again.";
inline constexpr std::string_view kFileChangedText = "The file changed. Refresh the list and try again.";
inline constexpr std::string_view kAccessRemovedText = "Sharing has stopped or access was removed.";
inline constexpr std::string_view kCatalogChangedText = "The catalog changed. Refresh the list.";
inline constexpr std::string_view kPrivateStorageText = "Kestralon's private storage cannot be shared.";
// What a listed item that is not a plain file is, said as what it is.
inline constexpr std::string_view kFolderNotFileText = "A folder cannot be downloaded as a file.";
inline constexpr std::string_view kLinkNotFileText = "The listed item is a link, which is never shared.";
inline constexpr std::string_view kNotPlainFileText = "Only plain files can be downloaded.";

Error share_message(std::string_view text);
Error share_root_replaced();
Error share_file_changed();
Error share_access_removed();
Error share_catalog_changed();
// The operating system's text for `err`, with what was being done in front ("opening a.txt: ...").
Error share_io(int err, std::string_view doing);

bool share_error_is(const Error& e, ShareErrorKind kind);

}  // namespace kst::shared_files
