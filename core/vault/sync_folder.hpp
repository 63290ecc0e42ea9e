#pragma once
// The paths of a sync-folder location, computed from its root.

#include <filesystem>

#include "core/base/result.hpp"

namespace kst::vault {

struct SyncFolder {
  std::filesystem::path root;
  std::filesystem::path clips;         // root/clips: clip files
  std::filesystem::path vault;         // root/vault.json
  std::filesystem::path legacy_vault;  // root/kestralon/vault.json: the older location
  std::filesystem::path vv;            // root/vv: watermark files
};

// Pure path arithmetic; touches nothing.
SyncFolder sync_folder_paths(const std::filesystem::path& root);

// As `sync_folder_paths`, after creating "clips" and "vv" with every missing parent (`Io` on
// failure).
Result<SyncFolder> sync_folder_open(const std::filesystem::path& root);

}  // namespace kst::vault
