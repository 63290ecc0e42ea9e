#pragma once
// The usage statistics as the linked account and this device know them: the upload of this
// device's new usage rows to the account server, and the view of the Usage tab (`usage_detail`),
// from the server for every device of a linked account, else from the local usage database.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "desktop/account/account_runtime.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/usage/usage_db.hpp"
#include "desktop/usage/usage_payloads.hpp"

namespace kst::desktop::account {

inline constexpr std::size_t kUsagePushBatch = 100;

struct UsageParts {
  AccountRuntime* account = nullptr;
  std::shared_ptr<usage::UsageStore> store;  // none: usage is not recorded on this device
  std::function<void(std::string_view line)> log;
  std::function<std::int64_t()> now_unix_seconds;
};

// Uploads this device's rows not yet sent, in batches; a failed batch leaves it and the rest for
// the next attempt. Without a linked account it does nothing.
void usage_push(const UsageParts& parts);

// The Usage tab's view for `scope` ("all" or "device") over the last `window_days` (1 to 365).
commands::CmdResult<usage::UsageDetail> usage_detail(const UsageParts& parts, std::string_view scope,
                                                     std::uint32_t window_days);

// `usage_detail` as a command: the scope checked, the window clamped, then the view.
std::vector<commands::CommandEntry> usage_command_entries(UsageParts parts);

}  // namespace kst::desktop::account
