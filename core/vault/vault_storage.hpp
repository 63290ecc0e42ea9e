#pragma once
// Finding, classifying, reading and writing `vault.json` on a sync location. A location is a
// `VaultBackend`: the sync folder implements it here; the WebDAV backend implements the same
// interface in the storage module. Nothing is cached: every call reads the file afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

// The vault side of a sync location.
class VaultBackend {
 public:
  virtual ~VaultBackend() = default;
  // The whole of `vault.json`; nullopt when there is none.
  virtual Result<std::optional<Bytes>> read_vault() const = 0;
  // Writes `vault.json` only where none exists; an existing one is `AlreadyExists` and stays as it is.
  virtual Status write_vault_create_only(ByteView bytes) = 0;
  // Writes `vault.json` over whatever is there.
  virtual Status write_vault_replace(ByteView bytes) = 0;
  // Writes a copy of a vault file beside it, under `name` (a plain file name), only where no file
  // of that name exists: what a fresh start keeps of the setup it replaces. A location that cannot
  // keep one refuses, and nothing is replaced.
  virtual Status keep_vault_copy(std::string_view name, ByteView bytes);
  // How `AlreadyExists` names the vault file when a publish finds a valid vault in place.
  virtual std::string vault_location_text() const = 0;
  // The folder paths when the location is a sync folder; the older vault location exists only there.
  virtual const SyncFolder* folder() const { return nullptr; }
};

// A sync folder as a vault location: reads and atomic writes of its `vault.json`.
class FolderVaultBackend final : public VaultBackend {
 public:
  explicit FolderVaultBackend(SyncFolder folder) : folder_(std::move(folder)) {}
  Result<std::optional<Bytes>> read_vault() const override;
  Status write_vault_create_only(ByteView bytes) override;
  Status write_vault_replace(ByteView bytes) override;
  Status keep_vault_copy(std::string_view name, ByteView bytes) override;
  std::string vault_location_text() const override;
  const SyncFolder* folder() const override { return &folder_; }

 private:
  SyncFolder folder_;
};

struct VaultProbeResult {
  enum class Kind : std::uint8_t { kAbsent, kValidV3, kOtherVersion, kUnreadable };
  Kind kind = Kind::kAbsent;
  std::uint32_t v = 0;  // the version found, for other_version

  friend bool operator==(const VaultProbeResult&, const VaultProbeResult&) = default;
};

// Whole-file read (at most kSmallDocumentMax bytes of a regular file); a missing file is nullopt,
// any other failure `Io`.
Result<std::optional<Bytes>> vault_read_file(const std::filesystem::path& path);

// Classifies bytes (nullopt: absent). Never fails on content.
VaultProbeResult vault_classify(const std::optional<Bytes>& bytes);

Result<VaultProbeResult> vault_probe(const VaultBackend& backend);
Result<VaultProbeResult> vault_probe_local(const SyncFolder& folder);

// True exactly for a valid version 3 vault.
Result<bool> vault_v3_present(const VaultBackend& backend);
Result<bool> vault_v3_present_local(const SyncFolder& folder);

// True when the location holds a vault this build cannot use: another version or an unreadable
// file; a folder also consults the older location.
Result<bool> vault_incompatible_present(const VaultBackend& backend);
Result<bool> vault_incompatible_present_folder(const SyncFolder& folder);

// Bytes of `vault.json` to a version 3 vault: `MalformedVault`("vault.json is not valid JSON") or
// `IncompatibleVaultVersion`(v).
Result<VaultFileV3> vault_parse_v3(ByteView bytes);
// The same for version 2; another version is `IncompatibleVaultVersion`(v).
Result<VaultFile> vault_probe_v2_bytes(ByteView bytes);

// nullopt when there is no `vault.json`.
Result<std::optional<VaultFileV3>> vault_load_v3(const VaultBackend& backend);
Result<std::optional<VaultFileV3>> vault_load_v3_local(const SyncFolder& folder);
Result<std::optional<VaultFile>> vault_load_v2(const VaultBackend& backend);

// Writes. Create-only never replaces a file (`AlreadyExists`).
Status vault_write_create_only(VaultBackend& backend, const VaultFileV3& vault);
Status vault_write_v2_create_only(VaultBackend& backend, const VaultFile& vault);
Status vault_write_replace(VaultBackend& backend, const VaultFileV3& vault);
// Probes, then replaces unless a valid version 3 vault is there (`AlreadyExists`). Not atomic on
// WebDAV: a file created between the probe and the write is replaced.
Status vault_publish_new_v3(VaultBackend& backend, const VaultFileV3& vault);

// A fresh start over whatever setup the location holds: its vault file, when there is one, is kept
// under a name of its own ("vault.json.replaced-<stamp_ms>", never deleted, so it can be put back)
// and `vault` takes its place; with none, `vault` is written create-only. Answers the kept copy's
// name (empty when nothing was there). A copy that cannot be kept leaves the old file in place.
Result<std::string> vault_replace_keeping_old(VaultBackend& backend, const VaultFileV3& vault, std::int64_t stamp_ms);

// The folder forms.
Status vault_write_create_only_local(const SyncFolder& folder, const VaultFileV3& vault);
Status vault_store_save_local(const SyncFolder& folder, const VaultFileV3& vault);

}  // namespace kst::vault
