/*
 * Turns share-link and usage calls into JSON posts that carry the caller's bearer token, and turns
 * the exchange back into a typed result. A call builds its body through share_post, sends it with
 * api_send, sorts out failures first and decodes only a successful answer. Share calls map
 * failures with share_error_from_http, usage calls with api_error_from_http. Nothing is kept
 * between calls.
 */
#include "core/account/share_usage_endpoints.hpp"

namespace kst::account {

namespace {

ApiRequest share_post(std::string_view path, std::string_view token, json::Object body) {
  ApiRequest r;
  r.path = path;
  r.bearer = token;
  r.body = ApiBody::json(json::Value(std::move(body)));
  return r;
}

json::Value share_u64(std::uint64_t n) { return json::Number::from_u64(n); }

}  // namespace

Result<ShareCreateResp> api_share_create(const ApiClient& client, std::string_view token,
                                         std::string_view sealed_manifest, std::uint64_t size_bucket,
                                         std::uint64_t expires_in, std::optional<std::uint32_t> max_downloads) {
  // Without a limit the key still goes out, with an explicit null, so the body has the same four
  // keys either way.
  const json::Value limit = max_downloads ? json::Value(share_u64(*max_downloads)) : json::Value(nullptr);
  const ApiExchange ex = api_send(client, share_post("/share_create", token,
                                                     {{"expires_in", share_u64(expires_in)},
                                                      {"max_downloads", limit},
                                                      {"sealed_manifest", sealed_manifest},
                                                      {"size_bucket", share_u64(size_bucket)}}));
  if (!ex.ok()) return share_error_from_http(ex);
  KST_TRY(auto answer, api_decode_direct<ShareCreateResp>(ex));
  // An answer that decodes but carries a malformed link id is returned as an error, so callers
  // receive only ids that passed the check.
  KST_TRY_STATUS(check_link_id(answer.link_id));
  return answer;
}

// A 409 is a normal outcome here, not an error: it says either that chunks are missing or that the
// link was finalized before. Other failures go through the share error mapping.
Result<FinalizeOutcome> api_share_finalize(const ApiClient& client, std::string_view token, std::string_view link_id,
                                           std::uint64_t chunk_count) {
  const ApiExchange ex = api_send(
      client, share_post("/share_finalize", token, {{"chunk_count", share_u64(chunk_count)}, {"link_id", link_id}}));
  if (ex.ok()) return FinalizeOutcome{};
  if (ex.transport_failed || ex.status != 409) return share_error_from_http(ex);
  const auto value = api_body_value(ex);
  // A 409 whose body cannot be read still counts as missing chunks, with the count 0. So kMissing
  // with 0 means the number is unknown, not that nothing is lacking.
  if (!value) return FinalizeOutcome{FinalizeKind::kMissing, 0};
  if (api_error_member(value) == "already_finalized") return FinalizeOutcome{FinalizeKind::kAlreadyFinalized, 0};
  std::uint64_t missing = 0;
  const json::Value* m = value->find("missing");
  // An absent member, one that is not a number, or one that does not fit an unsigned 64-bit value
  // gives 0; {"missing": 3} gives 3.
  if (m == nullptr || m->if_number() == nullptr || !m->if_number()->get_u64(missing)) missing = 0;
  return FinalizeOutcome{FinalizeKind::kMissing, missing};
}

Status api_share_revoke(const ApiClient& client, std::string_view token, std::string_view link_id) {
  const ApiExchange ex = api_send(client, share_post("/share_revoke", token, {{"link_id", link_id}}));
  // The status is looked at only when the transport worked. Taking 404 as success lets a revoke be
  // repeated without an error.
  if (ex.ok() || (!ex.transport_failed && ex.status == 404)) return {};
  return share_error_from_http(ex);
}

Result<std::vector<ShareLinkRow>> api_share_list(const ApiClient& client, std::string_view token) {
  const ApiExchange ex = api_send(client, share_post("/share_list", token, {}));
  if (!ex.ok()) return share_error_from_http(ex);
  KST_TRY(auto answer, api_decode_text<ShareListResponse>(ex));
  for (const ShareLinkRow& row : answer.links) KST_TRY_STATUS(check_link_id(row.id));
  // A member of a local is not moved implicitly on return, so the move spares a copy of the rows.
  return std::move(answer.links);
}

Result<Usage> api_usage(const ApiClient& client, std::string_view token) {
  const ApiExchange ex = api_send(client, share_post("/usage", token, {}));
  if (!ex.ok()) return api_error_from_http(ex);
  return api_decode_direct<Usage>(ex);
}

Result<UsageDetailResp> api_usage_detail(const ApiClient& client, std::string_view token, std::uint32_t window_days) {
  const ApiExchange ex =
      api_send(client, share_post("/usage_detail", token, {{"window_days", share_u64(window_days)}}));
  if (!ex.ok()) return api_error_from_http(ex);
  return api_decode_text<UsageDetailResp>(ex);
}

// All rows go out in one request, and an empty vector still sends one with an empty list. The day
// is written as a signed number, the other numbers as unsigned.
Status api_usage_report(const ApiClient& client, std::string_view token, const std::vector<UsageReportRow>& rows) {
  json::Array list;
  for (const auto& r : rows)
    list.emplace_back(json::Object{{"bytes", share_u64(r.bytes)},
                                   {"category", r.category},
                                   {"count", share_u64(r.count)},
                                   {"day", json::Number::from_i64(r.day)},
                                   {"direction", r.direction},
                                   {"reported_at", share_u64(r.reported_at)},
                                   {"transport", r.transport}});
  const ApiExchange ex = api_send(client, share_post("/usage_report", token, {{"rows", std::move(list)}}));
  if (!ex.ok()) return api_error_from_http(ex);
  return {};
}

}  // namespace kst::account
