/*
 * Gives the JSON codec the member names and order of each vault record. The pointer parameter has
 * no name and is not read: its type alone picks the overload. Renaming a string here changes the
 * file format, while renaming the C++ member does not.
 */
#include "core/vault/vault_records.hpp"

#include "core/json/codec.hpp"

namespace kst::vault {

json::RecordSpec kst_record(const TrustedDevice*) {
  using namespace kst::json;
  return record("TrustedDevice", field("device_pub", &TrustedDevice::device_pub), field("name", &TrustedDevice::name),
                field("wrap", &TrustedDevice::wrap));
}

// Needed for writing as well as reading: a vault that is loaded, changed and saved again takes its
// legacy wrap along.
json::RecordSpec kst_record(const RecoveryWrap*) {
  using namespace kst::json;
  return record("RecoveryWrap", field("salt", &RecoveryWrap::salt), field("m_cost", &RecoveryWrap::m_cost),
                field("t_cost", &RecoveryWrap::t_cost), field("parallelism", &RecoveryWrap::parallelism),
                field("wrap", &RecoveryWrap::wrap));
}

json::RecordSpec kst_record(const RecoveryWrapV2*) {
  using namespace kst::json;
  // The order has to follow the struct, because the array form has no names to tell secret_wrap
  // from key_wrap.
  return record("RecoveryWrapV2", field("salt", &RecoveryWrapV2::salt), field("m_cost", &RecoveryWrapV2::m_cost),
                field("t_cost", &RecoveryWrapV2::t_cost), field("parallelism", &RecoveryWrapV2::parallelism),
                field("secret_wrap", &RecoveryWrapV2::secret_wrap),
                field("recovery_pub", &RecoveryWrapV2::recovery_pub), field("key_wrap", &RecoveryWrapV2::key_wrap),
                field("pub_mac", &RecoveryWrapV2::pub_mac));
}

json::RecordSpec kst_record(const VaultFileV3*) {
  using namespace kst::json;
  // The shortest array form holds five values, up to `recovery`. A later member belongs at the end
  // with both flags; placed earlier, it would shift the values after it in existing arrays.
  return record("VaultFileV3", field("v", &VaultFileV3::v), field("vault_id", &VaultFileV3::vault_id),
                field("key_epoch", &VaultFileV3::key_epoch), field("trusted_devices", &VaultFileV3::trusted_devices),
                field("recovery", &VaultFileV3::recovery),
                field("recovery_v2", &VaultFileV3::recovery_v2, kDefaulted | kSkipIfNone),
                field("key_history", &VaultFileV3::key_history, kDefaulted | kSkipIfNone),
                field("rotated_at_ms", &VaultFileV3::rotated_at_ms, kDefaulted | kSkipIfNone));
}

json::RecordSpec kst_record(const VaultFile*) {
  using namespace kst::json;
  // No member carries a flag, so all seven belong to every version 2 vault.
  return record("VaultFile", field("v", &VaultFile::v), field("vault_id", &VaultFile::vault_id),
                field("salt", &VaultFile::salt), field("m_cost", &VaultFile::m_cost),
                field("t_cost", &VaultFile::t_cost), field("parallelism", &VaultFile::parallelism),
                field("check_value", &VaultFile::check_value));
}

json::RecordSpec kst_record(const VersionProbe*) {
  using namespace kst::json;
  return record("VersionProbe", field("v", &VersionProbe::v));
}

}  // namespace kst::vault
