/*
 * Turns a vault's public parameters into text that can be handed over, and back. Encoding goes
 * from record to JSON to URL-safe base64 and puts the prefix in front; parsing undoes this in
 * reverse and names the stage that failed. Two converters link the bundle with the vault file.
 */
#include "core/vault/join_bundle.hpp"

#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::vault {

std::string join_bundle_encode(const JoinBundle& bundle) {
  std::string out(kJoinBundlePrefix);
  out += base64url_encode(as_bytes(json::record_encode(bundle)));
  return out;
}

Result<JoinBundle> join_bundle_parse(std::string_view text) {
  // Byte for byte: no trimming, no case folding.
  if (text.substr(0, kJoinBundlePrefix.size()) != kJoinBundlePrefix) {
    // `substr` stops at the end of the text, so one shorter than the prefix, even an empty one, is
    // refused here too.
    return core_error(CoreError::malformed_join_bundle("missing join-bundle prefix"));
  }
  auto json = base64url_decode(text.substr(kJoinBundlePrefix.size()));
  if (!json) return core_error(CoreError::malformed_join_bundle("invalid base64"));
  auto bundle = json::record_decode<JoinBundle>(*json);
  if (!bundle) return core_error(CoreError::malformed_join_bundle("invalid bundle json"));
  return std::move(bundle).value();
}

VaultFile join_bundle_to_vault_file(const JoinBundle& b) {
  // The bundle has no version field, so the version is fixed here.
  return VaultFile{kVaultVersionV2, b.vault_id, b.salt, b.m_cost, b.t_cost, b.parallelism, b.check_value};
}

JoinBundle vault_file_to_join_bundle(const VaultFile& v) {
  // Filled by position: the three cost numbers share one type, so swapping two would still
  // compile. The vault's version is dropped.
  return JoinBundle{v.vault_id, v.salt, v.m_cost, v.t_cost, v.parallelism, v.check_value};
}

}  // namespace kst::vault

namespace kst::vault {

json::RecordSpec kst_record(const JoinBundle*) {
  using namespace kst::json;
  // A member added to `JoinBundle` has to be listed here as well, or it would be lost on the way
  // through the text.
  return record("JoinBundle", field("vault_id", &JoinBundle::vault_id), field("salt", &JoinBundle::salt),
                field("m_cost", &JoinBundle::m_cost), field("t_cost", &JoinBundle::t_cost),
                field("parallelism", &JoinBundle::parallelism), field("check_value", &JoinBundle::check_value));
}

}  // namespace kst::vault
