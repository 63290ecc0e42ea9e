#include "desktop/account/account_usage.hpp"

#include <algorithm>
#include <mutex>

#include "core/account/share_usage_endpoints.hpp"
#include "core/json/codec.hpp"
#include "desktop/usage/usage_queries.hpp"

namespace kst::desktop::account {

namespace api = ::kst::account;

namespace {

struct UsageDetailArgs {
  std::string scope;
  std::uint32_t window_days = 0;
};
json::RecordSpec kst_record(const UsageDetailArgs*) {
  return json::record("UsageDetailArgs", json::field("scope", &UsageDetailArgs::scope),
                      json::field("windowDays", &UsageDetailArgs::window_days));
}

constexpr std::int64_t kDaySeconds = 86400;

void log(const UsageParts& p, std::string_view line) {
  if (p.log) p.log(line);
}

std::string own_device_id(const UsageParts& p) {
  std::lock_guard g(p.store->m);
  return p.store->device_id;
}

// Every device of the account as the server counts them, in the shape the pages read.
usage::UsageDetail from_server(api::UsageDetailResp resp) {
  usage::UsageDetail d;
  d.rows = std::move(resp.rows);
  d.devices.assign(std::make_move_iterator(resp.devices.begin()), std::make_move_iterator(resp.devices.end()));
  return d;
}

}  // namespace

void usage_push(const UsageParts& p) {
  if (!p.account || !p.store) return;
  auto creds = p.account->credentials();
  if (!creds.ok()) return;
  const std::string device = own_device_id(p);
  std::vector<usage::UsageRow> rows;
  {
    std::lock_guard g(p.store->m);
    if (!p.store->db) return;
    auto dirty = usage::usage_dirty_own_rows(p.store->db->handle(), device);
    if (!dirty.ok()) {
      log(p, "warn: usage push: reading dirty rows failed");
      return;
    }
    rows = std::move(dirty).value();
  }
  if (rows.empty()) return;
  const api::ApiClient client = p.account->client(creds->api_base);
  for (std::size_t start = 0; start < rows.size(); start += kUsagePushBatch) {
    const std::size_t end = std::min(rows.size(), start + kUsagePushBatch);
    std::vector<api::UsageReportRow> batch;
    for (std::size_t i = start; i < end; ++i) {
      const auto& r = rows[i];
      batch.push_back({r.day, r.category, r.transport, r.direction, r.bytes, r.count, r.reported_at});
    }
    if (!api::api_usage_report(client, creds->token, batch).ok()) {
      log(p, "warn: usage push failed; rows remain dirty for the next attempt");
      return;
    }
    // A row counted again since it was read keeps its newer reported_at and stays dirty.
    std::lock_guard g(p.store->m);
    if (!p.store->db) continue;
    for (std::size_t i = start; i < end; ++i) {
      if (!usage::usage_mark_pushed(p.store->db->handle(), rows[i]).ok()) {
        log(p, "warn: usage push: marking rows pushed failed");
        break;
      }
    }
  }
}

commands::CmdResult<usage::UsageDetail> usage_detail(const UsageParts& p, std::string_view scope,
                                                     std::uint32_t window_days) {
  const bool all = scope == "all";
  auto creds = p.account ? p.account->credentials() : Result<AccountCredentials>(Error("no account"));
  const bool linked = creds.ok();
  if (linked && all) usage_push(p);

  const std::int64_t now = p.now_unix_seconds ? p.now_unix_seconds() : 0;
  const std::int64_t since = usage::usage_utc_day(std::max<std::int64_t>(0, now - window_days * kDaySeconds));
  const std::string device = p.store ? own_device_id(p) : std::string();

  std::uint64_t peers = 0;
  if (p.store) {
    std::lock_guard g(p.store->m);
    if (p.store->db) peers = usage::usage_other_device_count(p.store->db->handle(), device).value_or(0);
  }

  std::optional<::kst::filesend::Usage> quota;
  std::optional<usage::UsageDetail> view;
  if (linked) {
    const api::ApiClient client = p.account->client(creds->api_base);
    if (auto u = api::api_usage(client, creds->token); u.ok()) quota = std::move(u).value();
    if (all) {
      auto detail = api::api_usage_detail(client, creds->token, window_days);
      if (detail.ok()) {
        view = from_server(std::move(detail).value());
        view->source = "server";
      } else {
        log(p, "warn: usage_detail: server fetch failed; using local rollup");
      }
    }
  }
  if (!view) {
    usage::UsageRollup sums;
    if (p.store) {
      std::lock_guard g(p.store->m);
      if (p.store->db) {
        auto rolled = usage::usage_local_rollup(p.store->db->handle(), since, all);
        if (!rolled.ok()) return commands::command_error_internal("usage_detail", "usage rollup failed");
        sums = std::move(rolled).value();
      }
    }
    view.emplace();
    view->rows = std::move(sums.rows);
    view->devices = std::move(sums.devices);
    view->source = "local";
  }
  view->scope = std::string(scope);
  view->window_days = window_days;
  view->linked = linked;
  view->quota = std::move(quota);
  view->peer_count = peers;
  return std::move(*view);
}

std::vector<commands::CommandEntry> usage_command_entries(UsageParts parts) {
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<UsageDetailArgs>(
      "usage_detail", commands::CommandDispatch::kAsync,
      [p = std::move(parts)](const UsageDetailArgs& a) -> commands::CmdResult<usage::UsageDetail> {
        if (a.scope != "all" && a.scope != "device")
          return commands::command_error_with_kind("usage_detail", ErrorKind::kValidation, "invalid scope");
        return usage_detail(p, a.scope, std::clamp<std::uint32_t>(a.window_days, 1, 365));
      }));
  return t;
}

}  // namespace kst::desktop::account
