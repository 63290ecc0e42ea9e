// The contacts service against the stand-in account server: lookup then request, the contact lists
// and their cache, the local trusted and blocked lists, and the invitation link.

#include "desktop/contacts/contacts_service.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "desktop/contacts/contact_invite.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::contacts {
namespace {

// The tray's end: the accepted lists it is told, as e-mail addresses.
struct TraySink final : service::Service, AcceptedContactsSink {
  // One entry per call, so a test can count the notifications as well as read the last list.
  std::vector<std::vector<std::string>> told;
  std::string_view name() const override { return "shell"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}
  void accepted_changed(const std::vector<ContactEntry>& accepted) override {
    std::vector<std::string> emails;
    for (const auto& a : accepted) emails.push_back(a.email);
    told.push_back(std::move(emails));
  }
};

class ContactsServiceTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    AccountServerSuite::SetUp();
    // A skip in the base SetUp ends only that function, so without this check the setup would go
    // on without a usable server.
    if (IsSkipped()) return;
    settings::AppConfig config;
    config.device_id = "d0";
    // The trailing slash is deliberate: request paths must come out the same as for a base without
    // one.
    config.account_server = srv().base_url() + "/";
    context.settings = std::make_shared<settings::SettingsStore>(*folders, config);
    context.clock = &system_clock();
    account::AccountServiceParts parts;
    parts.keyring = &keyring;
    parts.http.ca_file = srv().ca_file().string();
    parts.build_base = "";
    account_service = std::make_shared<account::AccountService>(parts);
    ASSERT_TRUE(account_service->start(context).ok());
    // The contacts service is constructed with a link address only, so this context is its sole
    // route to the account, shell and tray services. They have to be listed before contacts.start
    // is called.
    context.started.push_back(account_service.get());
    context.started.push_back(&shell);
    context.started.push_back(&tray);
    ASSERT_TRUE(contacts.start(context).ok());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when the account service was never made.
    if (account_service) account_service->stop();
  }
  // Signs `email` in on this device (the account is made on the server first).
  void link(const std::string& email) {
    srv().add_account(email, "Right-Pass-1");
    ASSERT_TRUE(account_service->runtime()->sign_in(email, "Right-Pass-1").ok());
  }

  // Declared before `folders`, whose initializer uses its path; members are destroyed in reverse,
  // so the directory outlives the folders object.
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  platform::MemoryCredentialStore keyring;
  service::ServiceContext context;
  std::shared_ptr<account::AccountService> account_service;
  // Declared before `shell`, which is built on it and records here the links it is asked to open.
  std::vector<std::string> opened;
  test::RecordingShell shell{opened};
  TraySink tray;
  ContactsService contacts{{"https://kestralon.example"}};
};

// Without a link the actions say so; the list the page polls is empty, since a device without an
// account has no contacts (an error there was an "error:" line every poll).
TEST_F(ContactsServiceTest, WithoutALinkTheActionsSaySoAndTheListIsEmpty) {
  const auto view = contacts.contacts_sync();
  ASSERT_TRUE(view.ok()) << view.error().message;
  // The result is a success with an empty view, not an error, whereas contact_add below does fail
  // without an account.
  EXPECT_EQ(view.value(), ContactsView{});
  EXPECT_EQ(contacts.contact_add("x@y").error().message, "no Kestralon account is linked");
}

TEST_F(ContactsServiceTest, AddLooksUpThenRequestsAndTheListsFollow) {
  link("gil@example.org");
  srv().add_account("hal@example.org", "Right-Pass-1");  // an account without a device
  // Drops the requests made while signing in, so the counts below cover only what the contacts
  // service sends.
  srv().clear_requests();
  const auto unknown = contacts.contact_add("nobody@example.org");
  ASSERT_TRUE(unknown.ok());
  // An unknown address is an ordinary answer, not an error: both flags are false, and the flow
  // stops after the lookup without sending a contact request.
  EXPECT_EQ(unknown.value(), (ContactAddResult{false, false}));
  EXPECT_TRUE(srv().requests_to("/contact_request").empty());
  const auto no_device = contacts.contact_add("hal@example.org");
  ASSERT_TRUE(no_device.ok());
  // The request is sent even though the other account has no device; the second flag only reports
  // that fact.
  EXPECT_EQ(no_device.value(), (ContactAddResult{true, true}));
  EXPECT_EQ(srv().requests_to("/contact_request").at(0).body, R"({"email":"hal@example.org"})");

  const auto view = contacts.contacts_sync();
  ASSERT_TRUE(view.ok()) << view.error().message;
  // A request that is not yet answered belongs to pending_out, so the accepted list stays empty.
  EXPECT_TRUE(view.value().accepted.empty());
  ASSERT_EQ(view.value().pending_out.size(), 1u);
  EXPECT_EQ(view.value().pending_out[0].email, "hal@example.org");
  // The stored base ends in "/": the request still names one path.
  const auto lists = srv().requests_to("/contact_list");
  // Two contact_add calls came before the sync, yet there is one list request: adding a contact
  // does not fetch the lists by itself.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].body, "{}");
  EXPECT_EQ(lists[0].header("Content-Type"), "application/json");
  // The first sync counts as a change even though its accepted list is empty.
  EXPECT_EQ(contacts.accepted_changes(), 1u);
}

TEST_F(ContactsServiceTest, ContactListAnswersDecode) {
  link("ivy@example.org");
  struct Row {
    std::string body;
    std::string want;  // "" reads
  };
  // The first two rows read, with `online` absent or null. The last two fail in different ways: a
  // required list is missing, or text follows a complete document.
  const std::vector<Row> rows = {
      {R"({"contacts":[{"account_id":-5,"email":"a@b"}],"pending":[]})", ""},
      {R"({"contacts":[],"pending":[],"pending_out":[{"account_id":1,"email":"c@d","online":null}]})", ""},
      {R"({"contacts":[]})", "bad response: missing field `pending`"},
      {R"({"contacts":[],"pending":[]} trailing)", "bad response: trailing characters"},
  };
  for (const auto& row : rows) {
    srv().script("/contact_list", 200, row.body);
    const auto view = contacts.contacts_sync();
    if (row.want.empty()) {
      EXPECT_TRUE(view.ok()) << row.body << ": " << view.error().message;
    } else {
      ASSERT_FALSE(view.ok()) << row.body;
      // Only the beginning is compared, which leaves the message free to add details such as a
      // position.
      EXPECT_TRUE(view.error().message.starts_with(row.want)) << view.error().message;
      // An answer that cannot be decoded carries the context "command", while the refused request
      // further down carries "contacts_sync".
      EXPECT_EQ(view.error().context, "command");
    }
  }
  // The last good row had no contacts and the two after it failed, so this sync puts one entry in
  // the cache. Without it, the check that a failure keeps the cache would prove nothing.
  srv().script("/contact_list", 200, R"({"contacts":[{"account_id":-5,"email":"a@b"}],"pending":[]})");
  const auto view = contacts.contacts_sync();
  ASSERT_TRUE(view.ok());
  // The wire's account_id becomes accountId for the page, and the missing online state is written
  // out as null.
  EXPECT_EQ(json::record_encode(view.value()),
            R"({"accepted":[{"accountId":-5,"email":"a@b","online":null}],"pending":[],"pendingOut":[]})");
  EXPECT_EQ(contacts.accepted_cache().size(), 1u);
  srv().script("/contact_list", 503, R"({"error":"maintenance"})");
  const auto down = contacts.contacts_sync();
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().context, "contacts_sync");
  // The message is the `error` text from the server's body, not a description of status 503.
  EXPECT_EQ(down.error().message, "maintenance");
  EXPECT_EQ(contacts.accepted_cache().size(), 1u);  // a failed sync keeps the cache
  // The tray hears of each successful sync's list, and of nothing else.
  EXPECT_EQ(tray.told.size(), 3u);
  // Three lists were told: two from the table rows that read and one from the sync after them. The
  // two undecodable answers and the 503 added none.
  EXPECT_EQ(tray.told.back(), std::vector<std::string>{"a@b"});
  srv().unscript("/contact_list");
}

TEST_F(ContactsServiceTest, LocalListsAndTheInvitation) {
  // Blanks are trimmed before the check, so an address of spaces alone counts as empty.
  EXPECT_EQ(contacts.contacts_add("   ").error().message, "An email address is required.");
  ASSERT_TRUE(contacts.contacts_add("  Ann@Example.ORG ").ok());
  ASSERT_TRUE(contacts.contacts_add("ANN@example.org").ok());
  ASSERT_TRUE(contacts.contacts_block("42").ok());
  // Blocking twice succeeds and keeps one entry, and unblocking an id that is not listed succeeds
  // as well, so callers need not check first.
  ASSERT_TRUE(contacts.contacts_block("42").ok());
  ASSERT_TRUE(contacts.contacts_unblock("7").ok());
  EXPECT_EQ(contacts.contacts_list(), (ContactsList{{"ann@example.org"}, {"42"}}));
  ASSERT_TRUE(contacts.contacts_unblock("42").ok());
  EXPECT_TRUE(contacts.contacts_list().blocked.empty());

  ASSERT_TRUE(contacts.contact_invite("a+b@x.org").ok());
  ASSERT_EQ(opened.size(), 1u);
  const std::string& link = opened[0];
  // The plus sign in the address becomes %2B while the @ stays as it is. Spaces are written as %20
  // and line breaks as %0A, so the subject and body hold no raw character that could end the link
  // early.
  EXPECT_TRUE(
      link.starts_with("mailto:a%2Bb@x.org?subject=Let%27s%20share%20files%20with%20Kestralon&body=Hi%2C%0A%0A"))
      << link;
  // The link address given to the service's constructor appears inside the body, with its colon
  // and slashes encoded too.
  EXPECT_NE(link.find("https%3A%2F%2Fkestralon.example"), std::string::npos);
  EXPECT_TRUE(link.ends_with("Thanks%21"));
}

}  // namespace
}  // namespace kst::desktop::contacts
