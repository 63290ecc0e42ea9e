/*
 * Feeds hand-filled facts to the support helpers and checks what is made of them: the class of a
 * storage error, the health rows with their verdict, and the plain-text report with its mail link.
 * The first two tests go from raw inputs to facts; the later ones start from healthy() and change
 * a few fields, so a difference in the result comes from those fields. Titles and report lines are
 * compared as literal text, so a change of wording in the product has to be made here too.
 */
#include "desktop/diagnostics/support_facts.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "desktop/diagnostics/support_text.hpp"

namespace kst::desktop::diagnostics {
namespace {

// The order of the groups matters when a text fits more than one: "NOT FOUND after timeout" speaks
// of a missing thing and of a timeout, and counts as missing. Its capitals also show that letter
// case is ignored. The last two rows give no class at all: a storage that is ok wins over any
// error text, and a failure without a text has nothing to classify.
TEST(SupportFacts, StorageProblemsAreClassifiedByTheFirstGroupThatMatches) {
  struct Case {
    bool ok;
    std::optional<std::string> error;
    SupportIssueClass want;
  } cases[] = {
      {false, "HTTP 403: access denied", SupportIssueClass::kStoragePermission},
      {false, "NOT FOUND after timeout", SupportIssueClass::kStorageMissing},
      {false, "the vault could not be decrypted", SupportIssueClass::kSetupProblem},
      {false, "server said 401", SupportIssueClass::kAuthentication},
      {false, "dns lookup failed", SupportIssueClass::kStorageUnreachable},
      {false, "something odd", SupportIssueClass::kOtherSyncProblem},
      {true, "permission denied", SupportIssueClass::kNone},
      {false, std::nullopt, SupportIssueClass::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_storage_problem(c.ok, c.error), c.want) << c.error.value_or("-");
}

// One input object serves all the parts, so each part starts with the values the one before it
// left. An empty mode is decided by the URL: WebDAV if one is set, the shared folder if not.
TEST(SupportFacts, SyncMethodAndAgeOfTheLastSyncAreBucketed) {
  SupportFactsInputs in;
  in.now_ms = 100'000'000;
  struct Mode {
    std::string mode, url;
    std::optional<format::SyncMethod> want;
  } modes[] = {{"", "https://dav", format::SyncMethod::kWebdav},
               {"", "", format::SyncMethod::kFolder},
               {"lan_only", "", format::SyncMethod::kLanOnly},
               {"cloud", "", std::nullopt}};  // a method this version does not know is not guessed
  for (const auto& m : modes) {
    in.sync_mode = m.mode;
    in.webdav_url = m.url;
    EXPECT_EQ(support_facts_collect(in).sync_method, m.want) << m.mode;
  }
  // The upper bounds are inclusive. 300'000 ms is five minutes and still recent, one millisecond
  // more falls into the hour; 86'400'000 ms is a full day, and one more is over it.
  struct Age {
    std::uint64_t ago;
    LastSuccessfulSync want;
  } ages[] = {{300'000, LastSuccessfulSync::kRecent},
              {300'001, LastSuccessfulSync::kWithinOneHour},
              {86'400'000, LastSuccessfulSync::kWithinOneDay},
              {86'400'001, LastSuccessfulSync::kOverOneDay}};
  for (const auto& a : ages) {
    // now_ms is larger than the greatest age, so the unsigned subtraction cannot wrap, and the
    // result is never the zero that means no sync: 100'000'000 - 86'400'001 leaves 13'599'999.
    in.last_sync_ms = in.now_ms - a.ago;
    EXPECT_EQ(support_facts_collect(in).last_successful_sync, a.want) << a.ago;
  }
  in.last_sync_ms = in.now_ms + 5;  // a clock set back: counts as recent
  EXPECT_EQ(support_facts_collect(in).last_successful_sync, LastSuccessfulSync::kRecent);
  // Zero is read as no sync yet, not as a time 100'000'000 ms ago, which would count as over one
  // day.
  in.last_sync_ms = 0;
  EXPECT_EQ(support_facts_collect(in).last_successful_sync, LastSuccessfulSync::kNever);
  in.any_peer_online = true;  // without a mesh nobody counts as online
  EXPECT_FALSE(support_facts_collect(in).other_devices_online);
}

// Fields not set here keep their defaults; the report test below relies on that for the shared
// folder and the LAN service being off.
SupportFacts healthy() {
  SupportFacts f;
  f.engine_running = f.secure_storage = f.storage_ok = f.automatic_updates = true;
  f.last_successful_sync = LastSuccessfulSync::kRecent;
  return f;
}

TEST(SupportHealth, RowsAndVerdictFollowTheFacts) {
  SupportFacts f = healthy();
  auto h = support_health_from(f);
  EXPECT_EQ(h.checks.size(), 5u);  // no local-network row with a shared folder
  EXPECT_EQ(h.overall, HealthOverall::kGood);
  EXPECT_EQ(h.title, "Everything looks good");

  f.sync_method = format::SyncMethod::kLanOnly;
  h = support_health_from(f);
  // An assertion that ends the test, because the next line reads index 4.
  ASSERT_EQ(h.checks.size(), 6u);
  EXPECT_EQ(h.checks[4].title, "Local-network connection is stopped");

  f = healthy();
  f.automatic_updates = false;  // an "info" row alone keeps the verdict good
  EXPECT_EQ(support_health_from(f).overall, HealthOverall::kGood);
  // The row speaks of installing, which is what the setting switches, and of no check at all
  // where the build has no update server.
  struct UpdateRow {
    bool automatic, server;
    std::string_view title, action;
  };
  for (const auto& [automatic, server, title, action] :
       {UpdateRow{true, true, "Updates install automatically", ""},
        UpdateRow{false, true, "Updates are installed when you choose", "Choose Check for updates below."},
        UpdateRow{true, false, "This build does not check for updates",
                  "Install newer versions from https://kestralon.app/updates/ over this one."}}) {
    SupportFacts u = healthy();
    u.automatic_updates = automatic;
    u.update_server = server;
    // The update row comes last whether or not the local-network row is there. It is copied out
    // because the health value it belongs to is gone at the end of this statement.
    const HealthCheck row = support_health_from(u).checks.back();
    EXPECT_EQ(row.title, title);
    EXPECT_EQ(row.action, action) << title;
  }
  // Automatic updates are still off in f, so an info row is present and the pause alone moves the
  // verdict.
  f.paused = true;
  h = support_health_from(f);
  EXPECT_EQ(h.overall, HealthOverall::kAttention);
  EXPECT_EQ(h.checks[0].title, "Syncing is paused");

  f = healthy();
  f.sync_method = format::SyncMethod::kWebdav;
  f.storage_ok = false;
  h = support_health_from(f);
  EXPECT_EQ(h.checks[3], (HealthCheck{HealthStatus::kProblem, "Sync storage cannot be reached",
                                      "Kestralon cannot currently use WebDAV server.", ""}));
  // The storage is still not ok, but with no sync made so far the same row turns from a problem
  // into a wait, and the verdict goes back to good.
  f.last_successful_sync = LastSuccessfulSync::kNever;
  h = support_health_from(f);
  EXPECT_EQ(h.checks[3].status, HealthStatus::kInfo);
  EXPECT_EQ(h.overall, HealthOverall::kGood);
  EXPECT_EQ(json::record_encode(h.checks[3]),
            R"({"status":"info","title":"Waiting for the first sync check","detail":"Sync method: WebDAV server.",)"
            R"("action":"Choose Check again in a moment."})");

  f = healthy();
  // This is the value support_facts_collect gives for a mode it does not know; the rows and the
  // report must both cope with it.
  f.sync_method = std::nullopt;
  h = support_health_from(f);
  EXPECT_EQ(h.checks[3].title, "The sync method is not recognised");
  EXPECT_EQ(h.overall, HealthOverall::kAttention);
  EXPECT_NE(support_report_text(f, "1").find("\nsync_method: unknown\n"), std::string::npos);
}

TEST(SupportText, FifteenLinesFromTheClosedVocabulary) {
  SupportFacts f = healthy();
  f.paused = true;
  f.engine_running = false;  // stopped wins over paused
  // Storage that is not ok, no sync so far and no issue class read together as "checking". Further
  // down, setting the issue class alone turns that line into "problem".
  f.storage_ok = false;
  f.last_successful_sync = LastSuccessfulSync::kNever;
  const std::string text = support_report_text(f, "1.2.3");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
  EXPECT_EQ(text.back(), '\n');
  // rfind with position 0 can match only at the start, so this tests the beginning of the text.
  EXPECT_EQ(text.rfind("Kestralon anonymous support report\nreport_schema: 1\napp_version: 1.2.3\n", 0), 0u);
  // The line breaks on both sides make each entry match a whole line, so a longer value with the
  // same beginning would fail.
  for (const char* line : {"\napp_state: stopped\n", "\nsync_storage: checking\n", "\nsync_method: shared_folder\n",
                           "\nlast_successful_sync: never\n", "\nissue_class: none\n", "\nlan_service: off\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  f.issue_class = SupportIssueClass::kAuthentication;
  EXPECT_NE(support_report_text(f, "1").find("\nsync_storage: problem\n"), std::string::npos);

  // Spaces and line breaks must arrive percent-encoded, or the link would end early in a mail
  // program. The %0A%0A is the blank line before the diagnostics.
  const std::string link = support_mail_link("help@example.org", "1.2.3", text);
  EXPECT_EQ(link.rfind("mailto:help@example.org?subject=Kestralon%20support%20-%20v1.2.3&body=", 0), 0u) << link;
  EXPECT_NE(link.find("%0A%0A---%20Anonymous%20diagnostics%20---%0AKestralon%20anonymous"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::diagnostics
