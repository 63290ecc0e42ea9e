/*
 * Reads, classifies and writes vault.json, either through a VaultBackend or directly in a sync
 * folder. Reads give an error, an empty optional for a missing file, or bytes; the parsers then
 * look at the version before decoding the whole record. Probes reduce the content to a kind, while
 * loads return the record or the reason it was refused. Writers either insist on a new file or
 * replace the current one, and the functions ending in _local wrap a folder in a
 * FolderVaultBackend or read its file directly.
 */
#include "core/vault/vault_storage.hpp"

#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/vault/vault_file.hpp"

namespace kst::vault {

namespace {

Error not_valid_json() { return core_error(CoreError::malformed_vault("vault.json is not valid JSON")); }

}  // namespace

Result<std::optional<Bytes>> vault_read_file(const std::filesystem::path& path) {
  // The read is limited to kSmallDocumentMax, as the file comes from a shared folder and its size
  // is not ours to choose.
  return format::file_read_bounded(path, format::kSmallDocumentMax);
}

Result<std::optional<Bytes>> FolderVaultBackend::read_vault() const { return vault_read_file(folder_.vault); }

Status FolderVaultBackend::write_vault_create_only(ByteView bytes) {
  return format::atomic_write_create_new(folder_.vault, bytes);
}

Status FolderVaultBackend::write_vault_replace(ByteView bytes) {
  return format::atomic_write_replace(folder_.vault, bytes);
}

// Default for a backend that does not override it. The error makes vault_replace_keeping_old stop
// before it overwrites anything.
Status VaultBackend::keep_vault_copy(std::string_view, ByteView) {
  return core_error(CoreError::from_io(
      IoFailure{IoKind::kUnsupported, std::nullopt, "this sync location cannot keep a copy of its vault file"}));
}

Status FolderVaultBackend::keep_vault_copy(std::string_view name, ByteView bytes) {
  // The name must stay a single entry directly under root: "a/b" or ".." would lead elsewhere, and
  // an empty name or "." would mean root itself.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return core_error(
        CoreError::from_io(IoFailure{IoKind::kInvalidFilename, std::nullopt, "not a file name: " + std::string(name)}));
  // Create-only, so a copy kept earlier under the same name is not overwritten.
  return format::atomic_write_create_new(folder_.root / std::string(name), bytes);
}

std::string FolderVaultBackend::vault_location_text() const { return folder_.vault.string(); }

VaultProbeResult vault_classify(const std::optional<Bytes>& bytes) {
  using Kind = VaultProbeResult::Kind;
  if (!bytes) return {Kind::kAbsent, 0};
  auto v = vault_version_parse(*bytes);
  if (!v) return {Kind::kUnreadable, 0};
  // Tested before the full decode, so a version 2 vault comes out as kOtherVersion with 2 and not
  // as unreadable. A text with version 3 that fails the full decode is kUnreadable.
  if (*v != kVaultVersionV3) return {Kind::kOtherVersion, *v};
  if (!vault_file_v3_parse(*bytes)) return {Kind::kUnreadable, 0};
  return {Kind::kValidV3, kVaultVersionV3};
}

Result<VaultProbeResult> vault_probe(const VaultBackend& backend) {
  // A backend that has a folder is probed through its file directly, without calling read_vault.
  if (const SyncFolder* f = backend.folder()) return vault_probe_local(*f);
  KST_TRY(auto bytes, backend.read_vault());
  return vault_classify(bytes);
}

Result<VaultProbeResult> vault_probe_local(const SyncFolder& folder) {
  KST_TRY(auto bytes, vault_read_file(folder.vault));
  return vault_classify(bytes);
}

Result<bool> vault_v3_present(const VaultBackend& backend) {
  KST_TRY(auto probe, vault_probe(backend));
  return probe.kind == VaultProbeResult::Kind::kValidV3;
}

Result<bool> vault_v3_present_local(const SyncFolder& folder) {
  KST_TRY(auto probe, vault_probe_local(folder));
  return probe.kind == VaultProbeResult::Kind::kValidV3;
}

Result<bool> vault_incompatible_present(const VaultBackend& backend) {
  if (const SyncFolder* f = backend.folder()) return vault_incompatible_present_folder(*f);
  KST_TRY(auto probe, vault_probe(backend));
  // An absent vault is not incompatible, so an empty location gives false.
  return probe.kind == VaultProbeResult::Kind::kOtherVersion || probe.kind == VaultProbeResult::Kind::kUnreadable;
}

Result<bool> vault_incompatible_present_folder(const SyncFolder& folder) {
  KST_TRY(auto probe, vault_probe_local(folder));
  if (probe.kind == VaultProbeResult::Kind::kOtherVersion || probe.kind == VaultProbeResult::Kind::kUnreadable) {
    return true;
  }
  // The older location counts only by its version: a v3 file there is ours even when broken.
  KST_TRY(auto legacy, vault_read_file(folder.legacy_vault));
  if (!legacy) return false;
  auto v = vault_version_parse(*legacy);
  // An older file whose version cannot be read does not count as incompatible, unlike an
  // unreadable vault.json above.
  if (!v) return false;
  return *v != kVaultVersionV3;
}

Result<VaultFileV3> vault_parse_v3(ByteView bytes) {
  auto v = vault_version_parse(bytes);
  if (!v) return not_valid_json();
  // The version comes before the shape, so a version 2 text reports incompatible_vault_version(2)
  // and not a JSON error.
  if (*v != kVaultVersionV3) return core_error(CoreError::incompatible_vault_version(*v));
  auto vault = vault_file_v3_parse(bytes);
  // Valid JSON that lacks what the record needs ends in the same error as broken JSON.
  if (!vault) return not_valid_json();
  return std::move(vault).value();
}

Result<VaultFile> vault_probe_v2_bytes(ByteView bytes) {
  auto v = vault_version_parse(bytes);
  if (!v) return not_valid_json();
  if (*v != kVaultVersionV2) return core_error(CoreError::incompatible_vault_version(*v));
  auto vault = vault_file_v2_parse(bytes);
  if (!vault) return not_valid_json();
  return std::move(vault).value();
}

namespace {

// Shared by the loaders: takes the finished read and applies `parse` only when there are bytes.
template <class Record, class Parse>
Result<std::optional<Record>> load_with(const Result<std::optional<Bytes>>& read, Parse parse) {
  if (!read) return read.error();
  // No file is a success with an empty optional, so callers must test both the result and the
  // optional inside.
  if (!*read) return std::optional<Record>{};
  KST_TRY(auto record, parse(**read));
  return std::optional<Record>(std::move(record));
}

}  // namespace

Result<std::optional<VaultFileV3>> vault_load_v3(const VaultBackend& backend) {
  return load_with<VaultFileV3>(backend.read_vault(), vault_parse_v3);
}

Result<std::optional<VaultFileV3>> vault_load_v3_local(const SyncFolder& folder) {
  return load_with<VaultFileV3>(vault_read_file(folder.vault), vault_parse_v3);
}

Result<std::optional<VaultFile>> vault_load_v2(const VaultBackend& backend) {
  return load_with<VaultFile>(backend.read_vault(), vault_probe_v2_bytes);
}

Status vault_write_create_only(VaultBackend& backend, const VaultFileV3& vault) {
  return backend.write_vault_create_only(vault_file_v3_serialize(vault));
}

Status vault_write_v2_create_only(VaultBackend& backend, const VaultFile& vault) {
  return backend.write_vault_create_only(vault_file_v2_serialize(vault));
}

Status vault_write_replace(VaultBackend& backend, const VaultFileV3& vault) {
  return backend.write_vault_replace(vault_file_v3_serialize(vault));
}

Status vault_publish_new_v3(VaultBackend& backend, const VaultFileV3& vault) {
  KST_TRY(auto probe, vault_probe(backend));
  // Only a valid version 3 vault blocks publishing. An unreadable file or one of another version
  // is replaced.
  if (probe.kind == VaultProbeResult::Kind::kValidV3) {
    return core_error(CoreError::already_exists(backend.vault_location_text()));
  }
  return vault_write_replace(backend, vault);
}

Result<std::string> vault_replace_keeping_old(VaultBackend& backend, const VaultFileV3& vault, std::int64_t stamp_ms) {
  KST_TRY(auto old, backend.read_vault());
  // With nothing to keep, the write is create-only, so a vault that appeared since the read makes
  // it fail instead of being lost. The empty string tells the caller that no copy was made.
  if (!old) {
    KST_TRY_STATUS(vault_write_create_only(backend, vault));
    return std::string();
  }
  // A stamp of 1700000000000 gives "vault.json.replaced-1700000000000".
  const std::string kept = "vault.json.replaced-" + std::to_string(stamp_ms);
  // The copy has to succeed before the replace; if it fails, the old vault is still in place. If
  // the replace then fails, the copy stays behind as well.
  KST_TRY_STATUS(backend.keep_vault_copy(kept, *old));
  KST_TRY_STATUS(vault_write_replace(backend, vault));
  return kept;
}

Status vault_write_create_only_local(const SyncFolder& folder, const VaultFileV3& vault) {
  FolderVaultBackend backend(folder);
  return vault_write_create_only(backend, vault);
}

// Replaces whatever is there without looking at it, unlike vault_write_create_only_local.
Status vault_store_save_local(const SyncFolder& folder, const VaultFileV3& vault) {
  FolderVaultBackend backend(folder);
  return vault_write_replace(backend, vault);
}

}  // namespace kst::vault
