#pragma once
// The join bundle: the public parameters of a passphrase (version 2) vault, handed from a device
// that has the vault to one that should join it. Holds no secret. Text form "kstjoin1:" followed by
// its compact JSON in URL-safe base64 without fill.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

inline constexpr std::string_view kJoinBundlePrefix = "kstjoin1:";

struct JoinBundle {
  std::string vault_id;
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t parallelism = 0;
  CheckValue check_value{};

  friend bool operator==(const JoinBundle&, const JoinBundle&) = default;
};

json::RecordSpec kst_record(const JoinBundle*);

std::string join_bundle_encode(const JoinBundle& bundle);
// `MalformedJoinBundle` with "missing join-bundle prefix", "invalid base64" or "invalid bundle json".
Result<JoinBundle> join_bundle_parse(std::string_view text);

VaultFile join_bundle_to_vault_file(const JoinBundle& bundle);
JoinBundle vault_file_to_join_bundle(const VaultFile& vault);

}  // namespace kst::vault
