/*
 * Derives the paths of a sync folder from its root and, on opening, creates the two directories
 * among them.
 */
#include "core/vault/sync_folder.hpp"

#include <system_error>

#include "core/error/core_error.hpp"

namespace kst::vault {

SyncFolder sync_folder_paths(const std::filesystem::path& root) {
  return SyncFolder{
      .root = root,
      .clips = root / "clips",
      .vault = root / "vault.json",
      .legacy_vault = root / "kestralon" / "vault.json",
      .vv = root / "vv",
  };
}

Result<SyncFolder> sync_folder_open(const std::filesystem::path& root) {
  SyncFolder folder = sync_folder_paths(root);
  for (const auto* dir : {&folder.clips, &folder.vv}) {
    std::error_code ec;
    // A directory that already exists is no error, so opening the same root again succeeds. The
    // folder of legacy_vault is not created.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return core_error(CoreError::from_errno(ec.value())).context("create " + dir->string());
  }
  return folder;
}

}  // namespace kst::vault
