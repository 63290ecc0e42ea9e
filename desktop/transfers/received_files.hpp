#pragma once
// Which file a page may have opened or shown: only one this device recorded as the saved file of
// a received transfer. A page can hand in any text, so anything else — another file in the
// download folder included — is refused with the same sentence as a file that has gone.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/transfers/transfer_book.hpp"

namespace kst::desktop::transfers {

inline constexpr std::string_view kFileNoLongerAvailable = "This file is no longer available.";

// The canonical path of `path` when it exists and is the recorded saved file of a received
// transfer (in the list or in transfers.db) or one of `also_saved` (files this device saved by
// another road, such as a file clip), else kFileNoLongerAvailable.
Result<std::filesystem::path> received_path_check(const TransferBook& book, std::string_view path,
                                                  const std::vector<std::string>& also_saved = {});

// Transfer id -> whether its saved file can still be found, for the rows that have a saved path.
std::map<std::string, bool> transfers_saved_file_presence(const std::vector<TransferRow>& rows);

}  // namespace kst::desktop::transfers
