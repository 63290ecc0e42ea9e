/*
 * Converts vault records to and from JSON text through their kst_record field lists, leaving the
 * check of the version number to the caller.
 */
#include "core/vault/vault_file.hpp"

#include "core/json/record.hpp"

namespace kst::vault {

Bytes vault_file_v3_serialize(const VaultFileV3& vault) { return to_bytes(json::record_encode_pretty(vault)); }

Bytes vault_file_v2_serialize(const VaultFile& vault) { return to_bytes(json::record_encode_pretty(vault)); }

Result<std::uint32_t> vault_version_parse(ByteView bytes) {
  // VersionProbe lists `v` alone, so the number can be read before a record type is chosen.
  KST_TRY(VersionProbe probe, json::record_decode<VersionProbe>(bytes));
  return probe.v;
}

Result<VaultFileV3> vault_file_v3_parse(ByteView bytes) { return json::record_decode<VaultFileV3>(bytes); }

Result<VaultFile> vault_file_v2_parse(ByteView bytes) { return json::record_decode<VaultFile>(bytes); }

}  // namespace kst::vault
