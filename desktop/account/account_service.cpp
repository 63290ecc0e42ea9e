#include "desktop/account/account_service.hpp"

#include "core/json/codec.hpp"
#include "desktop/usage/usage_service.hpp"

namespace kst::desktop::account {

namespace {

struct AccountEmailPasswordArgs {
  std::string email;
  std::string password;
};
json::RecordSpec kst_record(const AccountEmailPasswordArgs*) {
  return json::record("AccountEmailPasswordArgs", json::field("email", &AccountEmailPasswordArgs::email),
                      json::field("password", &AccountEmailPasswordArgs::password));
}

struct AccountCodeArgs {
  std::string code;
};
json::RecordSpec kst_record(const AccountCodeArgs*) {
  return json::record("AccountCodeArgs", json::field("code", &AccountCodeArgs::code));
}

}  // namespace

Status AccountService::start(service::ServiceContext& context) {
  if (!context.settings) return Error("no settings store");
  if (!context.clock) return Error("service account needs the clock");
  AccountParts parts;
  parts.settings = context.settings;
  parts.keyring = parts_.keyring;
  parts.threads = context.threads;
  parts.clock = context.clock;
  parts.log = [&context](std::string_view line) { context.log_line(line); };
  parts.guard = context.guard;
  parts.emit = context.emit;
  parts.http = parts_.http;
  parts.build_base = parts_.build_base;
  runtime_ = std::make_unique<AccountRuntime>(std::move(parts));
  runtime_->load_credentials();
  usage_.account = runtime_.get();
  if (auto usage = context.need<usage::UsageService>(name(), "usage"); usage.ok()) usage_.store = (*usage)->store();
  usage_.log = [&context](std::string_view line) { context.log_line(line); };
  usage_.now_unix_seconds = [clock = context.clock] { return clock->wall_ms() / 1000; };
  return {};
}

void AccountService::stop() {
  if (runtime_) runtime_->stop();
}

std::vector<commands::CommandEntry> AccountService::commands() {
  if (!runtime_) return {};
  auto t = account_command_entries(*runtime_);
  for (auto& e : usage_command_entries(usage_)) t.push_back(std::move(e));
  return t;
}

std::vector<commands::CommandEntry> account_command_entries(AccountRuntime& runtime) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  AccountRuntime* r = &runtime;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "account_status", kSync, [r](const CommandNoArgs&) { return commands::CmdResult<AccountStatus>(r->status()); }));
  t.push_back(command_entry<CommandNoArgs>("account_cancel_pending", kSync, [r](const CommandNoArgs&) {
    r->cancel_pending();
    return commands::cmd_ok();
  }));
  // The arguments are copied into the operation, which wipes its copies of the e-mail and password.
  t.push_back(command_entry<AccountEmailPasswordArgs>("create_account", kAsync, [r](const AccountEmailPasswordArgs& a) {
    return r->create_account(a.email, a.password);
  }));
  t.push_back(command_entry<AccountEmailPasswordArgs>(
      "sign_in", kAsync, [r](const AccountEmailPasswordArgs& a) { return r->sign_in(a.email, a.password); }));
  t.push_back(command_entry<AccountCodeArgs>("verify_code", kAsync,
                                             [r](const AccountCodeArgs& a) { return r->verify_code(a.code); }));
  t.push_back(command_entry<CommandNoArgs>("resend_verification", kAsync,
                                           [r](const CommandNoArgs&) { return r->resend_verification(); }));
  t.push_back(command_entry<AccountCodeArgs>("account_link", kAsync,
                                             [r](const AccountCodeArgs& a) { return r->account_link(a.code); }));
  t.push_back(command_entry<CommandNoArgs>("account_unlink", kAsync,
                                           [r](const CommandNoArgs&) { return r->account_unlink(); }));
  t.push_back(command_entry<CommandNoArgs>("filesend_own_devices", kAsync,
                                           [r](const CommandNoArgs&) { return r->own_devices(); }));
  t.push_back(command_entry<CommandNoArgs>("filesend_usage", kAsync,
                                           [r](const CommandNoArgs&) { return r->filesend_usage(); }));
  return t;
}

}  // namespace kst::desktop::account
