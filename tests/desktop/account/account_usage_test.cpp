// The usage view and the usage upload against the stand-in account server over real TLS, over an
// in-memory usage database: the scope check, the window, the local sums, the server's view of a
// linked account with its fallback, and the upload that leaves a failed batch dirty.

#include "desktop/account/account_usage.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/usage/usage_queries.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::account {
namespace {

// 2026-12-16 12:00 UTC.
constexpr std::int64_t kUsageNow = 1797422400;

// Fixture that starts signed out: the store and the settings both carry the device id "own", and
// parts_ ties the runtime, the database, a log collector and a fixed clock together for the
// functions under test. A test that needs an account calls link() first, and then fills the
// database through row().
class AccountUsageTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    test::AccountServerSuite::SetUp();
    // A skip raised in the base SetUp returns only from that function, so it has to be checked
    // here before srv() is used.
    if (IsSkipped()) return;
    settings::AppConfig config;
    config.device_id = "own";
    config.device_name = "Desk";
    config.account_server = srv().base_url();
    settings_ = std::make_shared<settings::SettingsStore>(*folders_, config);
    AccountParts a;
    a.settings = settings_;
    a.keyring = &keyring_;
    a.threads = &platform::linux_thread_launcher();
    a.clock = &system_clock();
    a.http.ca_file = srv().ca_file().string();
    a.build_base = "";
    runtime_ = std::make_unique<AccountRuntime>(std::move(a));
    store_ = std::make_shared<usage::UsageStore>();
    store_->db = std::move(usage::usage_db_open()).value();
    store_->device_id = "own";
    parts_.account = runtime_.get();
    parts_.store = store_;
    // The line arrives as a view, so it is copied into logs_; the mutex is the one logged() takes
    // when it searches.
    parts_.log = [this](std::string_view line) {
      std::lock_guard g(m_);
      logs_.emplace_back(line);
    };
    // A fixed time keeps the window in place, so the rows' literal days stay inside or outside it
    // whatever day the tests run.
    parts_.now_unix_seconds = [] { return kUsageNow; };
  }

  void link() {
    srv().add_account("use@example.org", "Right-Pass-1");
    ASSERT_TRUE(runtime_->sign_in("use@example.org", "Right-Pass-1").ok());
    // Sign-in makes requests of its own; dropping them lets the tests count only what the usage
    // code sends.
    srv().clear_requests();
  }

  // Writes one row straight into the table with a count of 1, so the count in an expected sum
  // equals the number of rows added up. The defaults describe a row of this device that still
  // waits for upload.
  void row(std::string_view device, std::int64_t day, std::string_view direction, std::uint64_t bytes,
           bool dirty = true, std::uint64_t reported_at = 100) {
    // Rows of this device are filed under "own", or under the id it had before a reset ("old-own").
    const bool own = device != "peer";
    const std::string sql =
        "INSERT INTO usage_daily (device_id, day, category, transport, direction, bytes, count, is_own, dirty,"
        " reported_at) VALUES ('" +
        std::string(device) + "', " + std::to_string(day) + ", 'filesend', 'lan', '" + std::string(direction) + "', " +
        std::to_string(bytes) + ", 1, " + (own ? "1" : "0") + ", " + (dirty ? "1" : "0") + ", " +
        std::to_string(reported_at) + ")";
    ASSERT_EQ(sqlite3_exec(store_->db->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // Counts the rows an upload would still pick up: dirty, and this device's own.
  std::size_t dirty_rows() { return usage::usage_dirty_own_rows(store_->db->handle(), "own")->size(); }

  // Runs usage_detail through its command entry, so argument decoding is tested along with the
  // body. The arguments go in both as parsed JSON and as text, and the three kinds of reply are
  // folded into one result: an error as it is, a refusal as an internal error, anything else
  // decoded as the record.
  commands::CmdResult<usage::UsageDetail> call(std::string_view args) {
    for (auto& e : usage_command_entries(parts_))
      if (e.name == "usage_detail") {
        commands::CommandCall c;
        c.name = e.name;
        auto parsed = json::parse(args);
        c.args = parsed.value();
        c.args_text = std::string(args);
        const commands::CommandOutcome out = e.handler(c);
        if (out.kind == commands::CommandReply::Kind::kError) return out.error;
        // An argument the command layer refused comes back as a plain text.
        if (out.kind == commands::CommandReply::Kind::kText) return commands::command_error_internal("args", out.text);
        return json::record_decode<usage::UsageDetail>(out.text).value();
      }
    return commands::command_error_internal("test", "no usage_detail entry");
  }

  bool logged(std::string_view line) {
    std::lock_guard g(m_);
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
  }

  // Declared first because the initializer of folders_ reads it, and members are initialized in
  // the order of their declaration.
  test::TempDir tmp_;
  std::unique_ptr<platform::KnownFolders> folders_ =
      platform::make_memory_known_folders({.config = tmp_ / "config", .data = tmp_ / "data"});
  std::shared_ptr<settings::SettingsStore> settings_;
  // Stands before runtime_, which is given a bare pointer to it, so the keyring is destroyed after
  // the runtime.
  platform::MemoryCredentialStore keyring_;
  std::unique_ptr<AccountRuntime> runtime_;
  std::shared_ptr<usage::UsageStore> store_;
  UsageParts parts_;
  std::mutex m_;
  std::vector<std::string> logs_;
};

TEST(UsageUtcDay, WholeUtcDaysAndTheEpochFloor) {
  EXPECT_EQ(usage::usage_utc_day(kUsageNow), 20261216);
  // Noon less twelve hours and one second is 23:59:59 of the day before.
  EXPECT_EQ(usage::usage_utc_day(kUsageNow - 12 * 3600 - 1), 20261215);
  EXPECT_EQ(usage::usage_utc_day(951782400), 20000229);
  EXPECT_EQ(usage::usage_utc_day(0), 19700101);
  // A time before the epoch stays on the first day instead of giving 19691231.
  EXPECT_EQ(usage::usage_utc_day(-5), 19700101);
}

TEST_F(AccountUsageTest, TheScopeIsCheckedExactlyAndTheWindowClamped) {
  // Near misses of the two accepted words: another case, a plural and a leading space must each be
  // refused, not normalized.
  for (const char* scope : {"All", "devices", "", " all"}) {
    const auto r = call(std::string(R"({"scope":")") + scope + R"(","windowDays":7})");
    ASSERT_FALSE(r.ok()) << scope;
    EXPECT_EQ(r.error().message, "invalid scope");
    EXPECT_EQ(r.error().context, "usage_detail");
    EXPECT_EQ(r.error().kind, ErrorKind::kValidation);
  }
  // Numbers out of range are pulled to the nearest edge, 0 to 1 and 1000 to 365, while the edges
  // themselves pass unchanged.
  const std::pair<const char*, std::uint32_t> windows[] = {{"0", 1}, {"1", 1}, {"365", 365}, {"1000", 365}};
  for (const auto& [sent, shown] : windows) {
    const auto r = call(std::string(R"({"scope":"device","windowDays":)") + sent + "}");
    ASSERT_TRUE(r.ok()) << sent;
    EXPECT_EQ(r.value().window_days, shown) << sent;
  }
  // Values that are not whole, non-negative numbers are refused, not clamped.
  for (const char* bad : {"-1", "1.5", "\"7\""})
    EXPECT_FALSE(call(std::string(R"({"scope":"device","windowDays":)") + bad + "}").ok()) << bad;
  EXPECT_TRUE(srv().requests().empty());
}

TEST_F(AccountUsageTest, WithoutAnAccountTheLocalSumsOverTheWindow) {
  row("own", 20261216, "out", 100);
  row("own", 20261210, "in", 40);
  row("own", 20261101, "out", 9999);  // before a 30-day window
  row("peer", 20261215, "out", 7, false);
  row("old-own", 20261214, "in", 2, false);  // recorded here before a reset gave the device its new id
  for (const char* scope : {"device", "all"}) {
    const auto r = usage_detail(parts_, scope, 30);
    ASSERT_TRUE(r.ok()) << scope;
    const usage::UsageDetail& d = r.value();
    EXPECT_FALSE(d.linked);
    EXPECT_EQ(d.source, "local");
    EXPECT_FALSE(d.quota);
    EXPECT_EQ(d.peer_count, 1u);
    const bool all = std::string_view(scope) == "all";
    // Incoming is 40 + 2 = 42 from two rows in both scopes, since the row under the old id is
    // marked as this device's. Outgoing is 100 for the device alone and 100 + 7 = 107 with the
    // peer; the 9999 falls outside the window.
    const std::vector<usage::UsageAggRow> rows = {{"filesend", "lan", "in", 42, 2},
                                                  {"filesend", "lan", "out", all ? 107u : 100u, all ? 2u : 1u}};
    EXPECT_EQ(d.rows, rows) << scope;
    if (all)
      EXPECT_EQ(d.devices,
                (std::vector<usage::UsageDeviceRow>{{"old-own", "", 0, 2}, {"own", "", 100, 40}, {"peer", "", 7, 0}}));
    else
      EXPECT_TRUE(d.devices.empty());
  }
  EXPECT_TRUE(srv().requests().empty());
  // Reading clears no dirty flag: the three "own" rows still wait, the one outside the window
  // among them.
  EXPECT_EQ(dirty_rows(), 3u);
}

TEST_F(AccountUsageTest, ALinkedAccountPushesThenShowsTheServersView) {
  link();
  row("own", 20261216, "out", 100);
  row("peer", 20261216, "out", 5);  // a peer's row is never uploaded from here
  // The scripted reply shares no category or transport with the local rows, so the answer shows
  // which source it came from.
  srv().script("/usage_detail", 200,
               R"({"rows":[{"category":"clipboard","transport":"relay","direction":"out","bytes":9,"count":3}],)"
               R"("devices":[{"device_id":"dev-a","label":"Laptop","bytes_out":9,"bytes_in":0}]})");
  const auto r = usage_detail(parts_, "all", 30);
  srv().unscript("/usage_detail");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().source, "server");
  EXPECT_TRUE(r.value().linked);
  ASSERT_TRUE(r.value().quota);
  EXPECT_EQ(r.value().quota->window_days, 30u);
  EXPECT_EQ(r.value().rows, (std::vector<usage::UsageAggRow>{{"clipboard", "relay", "out", 9, 3}}));
  EXPECT_EQ(r.value().devices, (std::vector<usage::UsageDeviceRow>{{"dev-a", "Laptop", 9, 0}}));

  const auto reports = srv().requests_to("/usage_report");
  ASSERT_EQ(reports.size(), 1u);
  // The text is compared exactly, so key order counts too; the row goes up without its device id.
  EXPECT_EQ(reports[0].body,
            R"({"rows":[{"bytes":100,"category":"filesend","count":1,"day":20261216,"direction":"out",)"
            R"("reported_at":100,"transport":"lan"}]})");
  EXPECT_EQ(srv().requests_to("/usage_detail").at(0).body, R"({"window_days":30})");
  EXPECT_EQ(dirty_rows(), 0u);

  // This device's own view never asks the server for the detail, nor pushes.
  srv().clear_requests();
  const auto own = usage_detail(parts_, "device", 30);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own.value().source, "local");
  EXPECT_TRUE(srv().requests_to("/usage_detail").empty());
  EXPECT_TRUE(srv().requests_to("/usage_report").empty());
  // The quota is still fetched for the device scope; only the detail and the upload are left out.
  EXPECT_EQ(srv().requests_to("/usage").size(), 1u);
}

TEST_F(AccountUsageTest, AFailedServerDetailFallsBackToTheLocalSums) {
  link();
  // Stored as already uploaded, so no push is due and the scripted failures concern only the two
  // reads.
  row("own", 20261216, "out", 100, false);
  srv().script("/usage_detail", 503, R"({"error":"unavailable"})");
  srv().script("/usage", 500, "{}");
  const auto r = usage_detail(parts_, "all", 30);
  srv().unscript("/usage_detail");
  srv().unscript("/usage");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().source, "local");
  EXPECT_TRUE(r.value().linked);
  // The failed quota request leaves the field empty without failing the whole answer.
  EXPECT_FALSE(r.value().quota);
  EXPECT_EQ(r.value().rows, (std::vector<usage::UsageAggRow>{{"filesend", "lan", "out", 100, 1}}));
  EXPECT_TRUE(logged("warn: usage_detail: server fetch failed; using local rollup"));
}

TEST_F(AccountUsageTest, TheUploadGoesInBatchesAndAFailedOneStaysDirty) {
  link();
  // Each row gets its own day number, 20261000 to 20261149; they serve as distinct keys and need
  // not be calendar dates.
  for (int i = 0; i < 150; ++i) row("own", 20261000 + i, "out", 1);
  usage_push(parts_);
  // 150 rows need exactly two requests, so a change to the batch size can break this count.
  EXPECT_EQ(srv().requests_to("/usage_report").size(), 2u);
  EXPECT_EQ(dirty_rows(), 0u);

  srv().clear_requests();
  row("own", 20261216, "in", 1);
  srv().script("/usage_report", 500, "{}");
  usage_push(parts_);
  srv().unscript("/usage_report");
  EXPECT_EQ(dirty_rows(), 1u);
  EXPECT_TRUE(logged("warn: usage push failed; rows remain dirty for the next attempt"));

  // A row counted again after it was read keeps its newer time and is uploaded next time.
  const auto read = usage::usage_dirty_own_rows(store_->db->handle(), "own").value();
  // Only the last row has this day, as the loop above ended at 20261149. Its time moves from 100
  // to 200 while the copy in read still says 100.
  ASSERT_EQ(sqlite3_exec(store_->db->handle(), "UPDATE usage_daily SET reported_at = 200 WHERE day = 20261216", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Marking with the outdated copy succeeds but clears nothing, because the stored time no longer
  // matches; otherwise the later count would never be uploaded.
  ASSERT_TRUE(usage::usage_mark_pushed(store_->db->handle(), read.at(0)).ok());
  EXPECT_EQ(dirty_rows(), 1u);
}

}  // namespace
}  // namespace kst::desktop::account
