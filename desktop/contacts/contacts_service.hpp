#pragma once
// Contacts as one of the program's services: the relations the account server keeps (lookup and
// request, answers, the three lists), the e-mail invitation, the senders this device trusts or
// blocks (settings), and the cache of accepted contacts the tray reads. Server commands act for the
// linked account with this device's token (the account service's runtime).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/account/account_service.hpp"
#include "desktop/contacts/contacts_payloads.hpp"
#include "desktop/service/service.hpp"
#include "desktop/service/shell_handle.hpp"

namespace kst::desktop::contacts {

struct ContactsServiceParts {
  std::string home_page = std::string(service::kWebsiteUrl);  // named in the invitation
};

// Told of the accepted contacts after each successful sync: the tray lists them as its send
// entries. The shell implements it ("shell"); without one they stay in this service's cache.
class AcceptedContactsSink {
 public:
  virtual ~AcceptedContactsSink() = default;
  virtual void accepted_changed(const std::vector<ContactEntry>& accepted) = 0;
};

class ContactsService final : public service::Service {
 public:
  explicit ContactsService(ContactsServiceParts parts = {}) : parts_(std::move(parts)) {}
  std::string_view name() const override { return "contacts"; }
  // Without the shell (tests of other parts) an invitation cannot be opened.
  std::vector<std::string_view> needs() const override { return {"account", "shell"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  commands::CmdResult<ContactAddResult> contact_add(const std::string& email);
  commands::CmdStatus contact_request(const std::string& email);
  commands::CmdStatus contact_respond(std::int64_t account_id, bool accept);
  commands::CmdResult<ContactsView> contacts_sync();
  commands::CmdStatus contact_invite(const std::string& email);
  commands::CmdStatus contacts_add(const std::string& email);
  ContactsList contacts_list() const;
  commands::CmdStatus contacts_block(const std::string& account_id);
  commands::CmdStatus contacts_unblock(const std::string& account_id);

  // The accepted contacts of the last successful sync, and how often they were replaced.
  std::vector<ContactEntry> accepted_cache() const;
  std::uint64_t accepted_changes() const { return accepted_changes_.load(); }

 private:
  ContactsServiceParts parts_;
  account::AccountRuntime* account_ = nullptr;
  service::ShellHandle* shell_ = nullptr;
  AcceptedContactsSink* accepted_sink_ = nullptr;
  std::shared_ptr<settings::SettingsStore> settings_;
  mutable std::mutex cache_lock_;
  std::vector<ContactEntry> accepted_;
  std::atomic<std::uint64_t> accepted_changes_{0};
};

}  // namespace kst::desktop::contacts
