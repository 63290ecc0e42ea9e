#pragma once
// The account server's share-link and usage calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"

namespace kst::account {

enum class FinalizeKind : std::uint8_t { kFinalized, kMissing, kAlreadyFinalized };

struct FinalizeOutcome {
  FinalizeKind kind = FinalizeKind::kFinalized;
  std::uint64_t missing = 0;  // kMissing only: chunks the server still lacks
};

// One usage row as uploaded (the device id stays home).
struct UsageReportRow {
  std::int64_t day = 0;
  std::string category;
  std::string transport;
  std::string direction;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  std::uint64_t reported_at = 0;
};

Result<ShareCreateResp> api_share_create(const ApiClient& client, std::string_view token,
                                         std::string_view sealed_manifest, std::uint64_t size_bucket,
                                         std::uint64_t expires_in, std::optional<std::uint32_t> max_downloads);
Result<FinalizeOutcome> api_share_finalize(const ApiClient& client, std::string_view token, std::string_view link_id,
                                           std::uint64_t chunk_count);
// A link the server no longer knows (404) counts as revoked.
Status api_share_revoke(const ApiClient& client, std::string_view token, std::string_view link_id);
// The account's links; a row whose id is malformed fails the whole list.
Result<std::vector<ShareLinkRow>> api_share_list(const ApiClient& client, std::string_view token);

Result<Usage> api_usage(const ApiClient& client, std::string_view token);
Result<UsageDetailResp> api_usage_detail(const ApiClient& client, std::string_view token, std::uint32_t window_days);
Status api_usage_report(const ApiClient& client, std::string_view token, const std::vector<UsageReportRow>& rows);

}  // namespace kst::account
