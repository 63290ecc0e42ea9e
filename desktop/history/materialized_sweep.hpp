#pragma once
// Clip files written out for the user to drag or open ("materialized") live in the data folder's
// "materialized" folder and are temporary: start-up and a periodic task remove the old ones.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/base/clock.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::history {

inline constexpr std::chrono::seconds kMaterializedMaxAge{900};

std::optional<std::filesystem::path> materialized_dir(const platform::KnownFolders& folders);

// Deletes the plain files of `dir` last changed before now minus `max_age` (folders are left
// alone) and answers how many went; a folder that cannot be listed gives 0, and an entry that
// cannot be read or deleted is skipped.
std::size_t materialized_sweep(const std::optional<std::filesystem::path>& dir, const Clock& clock,
                               std::chrono::seconds max_age);

}  // namespace kst::desktop::history
