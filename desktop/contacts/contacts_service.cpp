/*
 * Serves the contacts page, joining account contacts kept on the server with trusted and blocked
 * lists kept in the local settings. start() must succeed before any command runs, because the
 * handlers use the settings and account pointers unchecked. Server commands first fetch
 * credentials, then build a client for the base address those name. A successful sync also
 * refreshes the cached accepted contacts, which other threads may read under the cache lock.
 */
#include "desktop/contacts/contacts_service.hpp"

#include <algorithm>

#include "core/account/account_endpoints.hpp"
#include "core/base/ascii.hpp"
#include "core/json/codec.hpp"
#include "desktop/contacts/contact_invite.hpp"
#include "desktop/contacts/contact_records.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::contacts {

namespace api = ::kst::account;

namespace {

struct ContactEmailArgs {
  std::string email;
};
json::RecordSpec kst_record(const ContactEmailArgs*) {
  return json::record("ContactEmailArgs", json::field("email", &ContactEmailArgs::email));
}
struct ContactRespondArgs {
  std::int64_t account_id = 0;
  bool accept = false;
};
json::RecordSpec kst_record(const ContactRespondArgs*) {
  return json::record("ContactRespondArgs", json::field("accountId", &ContactRespondArgs::account_id),
                      json::field("accept", &ContactRespondArgs::accept));
}
// Here "accountId" is text, whereas answering a request takes it as a number; the block list
// stores it as a string.
struct ContactAccountArgs {
  std::string account_id;
};
json::RecordSpec kst_record(const ContactAccountArgs*) {
  return json::record("ContactAccountArgs", json::field("accountId", &ContactAccountArgs::account_id));
}

// Copies the server's entries into page records, keeping their order and an unknown online state
// as none.
std::vector<ContactEntry> contact_entries(const std::vector<ContactEntryWire>& wire) {
  std::vector<ContactEntry> out;
  out.reserve(wire.size());
  for (const auto& w : wire) out.push_back({w.account_id, w.email, w.online});
  return out;
}

}  // namespace

// The settings store and the account runtime are required, and start fails without them. The shell
// handle and the accepted-contacts sink are optional: their pointers are assigned only when found,
// and the code that uses them tests for null.
Status ContactsService::start(service::ServiceContext& context) {
  if (!context.settings) return Error("no settings store");
  settings_ = context.settings;
  KST_TRY(auto* account, context.need<account::AccountService>("contacts", "account"));
  account_ = account->runtime();
  if (account_ == nullptr) return Error("the account service has no runtime");
  if (auto shell = context.need<service::ShellHandle>("contacts", "shell"); shell.ok()) shell_ = *shell;
  if (auto sink = context.need<AcceptedContactsSink>("contacts", "shell"); sink.ok()) accepted_sink_ = *sink;
  return {};
}

// Looks the address up before asking the server to send a request. A failed lookup, kUnavailable,
// or kDevices with an empty list answers {false, false} and sends nothing. kNoDevice still sends
// the request and answers {true, true}; a non-empty device list gives {true, false}. Missing
// credentials or a failed request are errors.
commands::CmdResult<ContactAddResult> ContactsService::contact_add(const std::string& email) {
  auto creds = account_->credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  const api::ApiClient c = account_->client(creds->api_base);
  // A lookup that fails in any way only means the address is not reachable yet.
  auto found = api::api_lookup(c, creds->token, email);
  if (!found.ok() || found->kind == api::LookupKind::kUnavailable) return ContactAddResult{};
  if (found->kind == api::LookupKind::kDevices && found->devices.empty()) return ContactAddResult{};
  const bool no_device = found->kind == api::LookupKind::kNoDevice;
  auto sent = api::api_contact_request(c, creds->token, email);
  if (!sent.ok()) return commands::command_error("contact_add", sent.error());
  return ContactAddResult{true, no_device};
}

// Sends the request without the lookup that contact_add makes first, so the server alone decides
// about the address.
commands::CmdStatus ContactsService::contact_request(const std::string& email) {
  auto creds = account_->credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  auto sent = api::api_contact_request(account_->client(creds->api_base), creds->token, email);
  if (!sent.ok()) return commands::command_error("contact_request", sent.error());
  return commands::cmd_ok();
}

commands::CmdStatus ContactsService::contact_respond(std::int64_t account_id, bool accept) {
  auto creds = account_->credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  auto sent = api::api_contact_respond(account_->client(creds->api_base), creds->token, account_id, accept);
  if (!sent.ok()) return commands::command_error("contact_respond", sent.error());
  return commands::cmd_ok();
}

// Fetches, decodes and converts the lists, then publishes the accepted ones. Each failure returns
// before the cache is touched, so readers keep the last good list.
commands::CmdResult<ContactsView> ContactsService::contacts_sync() {
  // The page polls this: a device without an account has no contacts, which is no failure.
  if (!settings_->snapshot()->account) return ContactsView{};
  auto creds = account_->credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  // The URL follows the client's one rule: the stored base's trailing "/" never doubles up.
  auto text = api::api_contact_list_text(account_->client(creds->api_base), creds->token);
  if (!text.ok()) {
    // The core error's own text is preferred; other kinds of error fall back to their general
    // message.
    const CoreError* core = as_core_error(text.error());
    return commands::command_error_internal("contacts_sync", core ? core->text : text.error().message());
  }
  auto lists = contact_list_wire_deserialize(*text);
  if (!lists.ok()) return commands::command_error_from_message("bad response: " + lists.error().message());
  ContactsView view{contact_entries(lists->contacts), contact_entries(lists->pending),
                    contact_entries(lists->pending_out)};
  {
    // The lock covers only the assignment and is released before the sink is called, so a sink
    // that reads accepted_cache() does not deadlock.
    std::lock_guard g(cache_lock_);
    accepted_ = view.accepted;
  }
  // Counted after the cache is replaced, so a reader that sees the new number finds this list or a
  // newer one. It rises on each successful sync, even when the list is the same.
  accepted_changes_.fetch_add(1);
  if (accepted_sink_) accepted_sink_->accepted_changed(view.accepted);
  return view;
}

// A missing shell is reported through the same opener error as a failed open, so the page has one
// kind of failure to handle.
commands::CmdStatus ContactsService::contact_invite(const std::string& email) {
  if (shell_ == nullptr)
    return commands::command_error_from_opener("contact_invite", "no program opens mail links here");
  auto opened = shell_->open(contact_invite_mailto(email, parts_.home_page));
  if (!opened.ok()) return commands::command_error_from_opener("contact_invite", opened.error().to_string());
  return commands::cmd_ok();
}

commands::CmdStatus ContactsService::contacts_add(const std::string& email) {
  // Trimming and ASCII lower-casing come before the empty check and the search, so input of spaces
  // alone is refused and spellings that differ only in ASCII case or outer spaces make one entry.
  const std::string address = ascii_lower(settings::trim_unicode_space(email));
  if (address.empty()) return commands::command_error_from_message("An email address is required.");
  // The search runs inside the callback, against the very config being edited, not an earlier
  // snapshot. Returning false reports that nothing was changed, so a duplicate is not added.
  auto saved = settings_->change_if([&](settings::AppConfig& config) {
    auto& list = config.trusted_contacts;
    if (std::find(list.begin(), list.end(), address) != list.end()) return false;
    list.push_back(address);
    return true;
  });
  if (!saved.ok()) return commands::command_error("contacts_add", saved.error());
  return commands::cmd_ok();
}

ContactsList ContactsService::contacts_list() const {
  // One snapshot supplies both lists, so they belong to the same state of the settings.
  const auto config = settings_->snapshot();
  return ContactsList{config->trusted_contacts, config->blocked_contacts};
}

// The id is compared and stored exactly as given, with no trimming or case change, so unblocking
// needs the same text.
commands::CmdStatus ContactsService::contacts_block(const std::string& account_id) {
  auto saved = settings_->change_if([&](settings::AppConfig& config) {
    auto& list = config.blocked_contacts;
    if (std::find(list.begin(), list.end(), account_id) != list.end()) return false;
    list.push_back(account_id);
    return true;
  });
  if (!saved.ok()) return commands::command_error("contacts_block", saved.error());
  return commands::cmd_ok();
}

commands::CmdStatus ContactsService::contacts_unblock(const std::string& account_id) {
  // Erases every equal entry; an id that is not in the list is no error.
  auto saved = settings_->change([&](settings::AppConfig& config) { std::erase(config.blocked_contacts, account_id); });
  if (!saved.ok()) return commands::command_error("contacts_unblock", saved.error());
  return commands::cmd_ok();
}

// Returns a copy made under the lock, so the caller can walk it while a later sync replaces the
// original.
std::vector<ContactEntry> ContactsService::accepted_cache() const {
  std::lock_guard g(cache_lock_);
  return accepted_;
}

std::vector<commands::CommandEntry> ContactsService::commands() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  // The handlers capture this raw pointer, so the service must outlive the returned table.
  ContactsService* s = this;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<ContactEmailArgs>("contact_add", kAsync,
                                              [s](const ContactEmailArgs& a) { return s->contact_add(a.email); }));
  t.push_back(command_entry<ContactEmailArgs>("contact_request", kAsync,
                                              [s](const ContactEmailArgs& a) { return s->contact_request(a.email); }));
  t.push_back(command_entry<ContactRespondArgs>("contact_respond", kAsync, [s](const ContactRespondArgs& a) {
    return s->contact_respond(a.account_id, a.accept);
  }));
  t.push_back(
      command_entry<CommandNoArgs>("contacts_sync", kAsync, [s](const CommandNoArgs&) { return s->contacts_sync(); }));
  t.push_back(command_entry<ContactEmailArgs>("contact_invite", kAsync,
                                              [s](const ContactEmailArgs& a) { return s->contact_invite(a.email); }));
  t.push_back(command_entry<ContactEmailArgs>("contacts_add", kSync,
                                              [s](const ContactEmailArgs& a) { return s->contacts_add(a.email); }));
  // Server requests and opening the mail link are kAsync; the commands that only touch the
  // settings are kSync. This handler wraps its list in a CmdResult because contacts_list() cannot
  // fail and returns a plain value.
  t.push_back(command_entry<CommandNoArgs>("contacts_list", kSync, [s](const CommandNoArgs&) {
    return commands::CmdResult<ContactsList>(s->contacts_list());
  }));
  t.push_back(command_entry<ContactAccountArgs>(
      "contacts_block", kSync, [s](const ContactAccountArgs& a) { return s->contacts_block(a.account_id); }));
  t.push_back(command_entry<ContactAccountArgs>(
      "contacts_unblock", kSync, [s](const ContactAccountArgs& a) { return s->contacts_unblock(a.account_id); }));
  return t;
}

}  // namespace kst::desktop::contacts
