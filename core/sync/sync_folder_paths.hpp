#pragma once
// The path rules of a chosen sync folder: which folder a choice turns into, and whether a folder
// overlaps the program's private data folder (also through links).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kst::sync {

inline constexpr std::string_view kOverlapRefusal =
    "Reset stopped because the sync folder overlaps Kestralon's local data directory. Choose a different sync "
    "folder first; no data was changed.";
inline constexpr std::string_view kResolvedOverlapRefusal =
    "Reset stopped because the sync folder resolves into Kestralon's local data directory. Choose a different "
    "sync folder first; no data was changed.";
inline constexpr std::string_view kReservedFolderText =
    "That location is reserved for Kestralon's private local data. Choose another folder.";

// The folder itself when it holds `vault.json`, else its sub-folder "Kestralon". Creates nothing.
std::filesystem::path sync_root_for_folder(const std::filesystem::path& folder);

// Equal, or one inside the other, by components; then once more with ASCII letters lower-cased.
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// The path through its deepest ancestor that resolves, the rest appended; unchanged when none does.
std::filesystem::path path_resolve_existing(const std::filesystem::path& path);

// A refusal text, or nothing.
std::optional<std::string> sync_folder_overlaps_data_dir(const std::filesystem::path& data_dir,
                                                         const std::optional<std::filesystem::path>& sync_folder);

}  // namespace kst::sync
