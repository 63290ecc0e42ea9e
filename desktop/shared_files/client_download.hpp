#pragma once
// The receiving end of one shared-file download: the chunks verified into a temporary file in the
// download folder, flushed, and published under the host's file name or a free variant of it. The
// name passes the same check as a file offered on the LAN, and an existing file is never replaced.
// On any failure the temporary is removed.

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.hpp"
#include "core/shared_files/share_transfer.hpp"

namespace kst::desktop::shared_files {

namespace sf = ::kst::shared_files;

// ".kestralon-shared-<transfer id>.partial"
std::string shared_download_temp_name(std::string_view transfer_id);

// Answers the saved path. `folder` is created when missing.
Result<std::filesystem::path> shared_download_receive(const std::filesystem::path& folder, const sf::Download& download,
                                                      sf::ChunkSource& source, const sf::KeepGoing& keep_going,
                                                      const sf::Progress& progress, const sf::ChunkWait& wait);

}  // namespace kst::desktop::shared_files
