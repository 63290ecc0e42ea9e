/*
 * Checks what the desktop tells its page about syncing: the status snapshot from
 * EngineStatusSource and the per-device rows from sync_status. With a running engine the snapshot
 * combines settings, the host's status values, the LAN peers and the callbacks in StatusInputs;
 * with a stopped one it examines the configured location to say what is wrong there. The rows come
 * from engine state behind the engine's lock, so tests fill that state under the lock and release
 * it before asking. Some results are compared as encoded JSON, which fixes key names and order as
 * well as values.
 */
#include "desktop/sync/engine_status.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/store/clip_store.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/storage_readiness.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"

namespace kst::desktop::sync {
namespace {

using test_support::EngineFixture;

// Adds the snapshot helper to the fixture; each test has its own host, settings and peers.
class EngineStatusTest : public ::testing::Test, protected EngineFixture {
 protected:
  // Makes a host if the test has not, and otherwise keeps the one there, running engine included.
  // A new source is built for each call, and the inputs are moved into it, so a caller that wants
  // them again must pass a copy.
  commands::StatusSnapshot snapshot(StatusInputs inputs = {}) {
    if (!host) make_host();
    EngineStatusSource source(*host, std::move(inputs));
    return source.build_status_snapshot();
  }
};

// The record as get_status answers it, every value from the settings and the running engine.
TEST_F(EngineStatusTest, RunningEngineAnswersTheFiftySixKeys) {
  configure([&](settings::AppConfig& c) {
    c.device_id = "0a1b2c3d";
    c.device_name = "Desk";
    c.sync_mode = "folder";
    c.sync_root = shared_folder();
    // One byte short of 1 MiB (1'048'576), so max_clip_mb comes out as 0: the conversion to whole
    // megabytes rounds down.
    c.max_clip_bytes = 1'048'575;
    c.sensitive_mode = settings::SensitiveMode::kLocalOnly;
    c.ignore_patterns = {"^pw:"};
    c.receiving_mode = settings::ReceivingMode::kAlwaysAsk;
    c.last_update_check = 1'699'990'000'000;
  });
  put_v3_vault(shared_folder());
  SyncEngineHost& h = make_host();
  ASSERT_TRUE(h.start_sync_engine().value());
  // The same status object the host reports from, so values written here appear in the snapshot
  // without a real poll or failure.
  auto st = h.status();
  st->last_sync_ms = 1'699'999'999'000;
  // 250 ms after the fixture's clock. The record gives the time left, next_poll_in_ms 250, while
  // last_sync_ms and filesend_unreachable_since_ms are passed on as absolute times.
  st->next_poll_at_ms = 1'700'000'000'250;
  st->filesend_unreachable_since_ms = 1'699'000'000'000;
  st->filesend_failed_attempts = 3;
  *st->last_error.lock() = "Storage is offline.";
  *st->last_error_kind.lock() = ErrorKind::kNetwork;
  // peers_connected must be 2: 11111111 and 33333333. A peer counts when it is online and trusted
  // and its identity is not answered with "no", so 22222222, the untrusted 44444444 and the
  // offline 55555555 drop out.
  lan.runtime->peers = {
      commands::PeerView{.device_id = "11111111", .online = true, .trusted = true, .identity_confirmed = "yes"},
      commands::PeerView{.device_id = "22222222", .online = true, .trusted = true, .identity_confirmed = "no"},
      // Just paired: the device list shows it online before a session confirmed its key.
      commands::PeerView{.device_id = "33333333", .online = true, .trusted = true, .identity_confirmed = "never"},
      commands::PeerView{.device_id = "44444444", .online = true, .trusted = false, .identity_confirmed = "yes"},
      commands::PeerView{.device_id = "55555555", .online = false, .trusted = true, .identity_confirmed = "yes"}};
  // Can be changed after the start, because the mesh in use is this same fake object and the
  // snapshot asks it each time.
  lan.runtime->discovery = false;  // a mesh without a multicast DNS responder says so
  StatusInputs inputs;
  // What the engine cannot know itself comes in through such callbacks, each giving a fixed answer
  // here so that the record can be compared whole.
  inputs.update_available = [] { return std::optional<std::string>("0.22.0"); };
  inputs.update_server = true;
  // A report server only: the account and statistics servers are named nowhere.
  inputs.outside_servers = [](const settings::AppConfig&) { return commands::OutsideServers{.report = true}; };
  inputs.vault_trust_notice = [] {
    return std::optional<kst::vault::VaultTrustNotice>({"no_proof", "The vault has no proof yet."});
  };
  // The clipboard is away: said last, and only while it is.
  inputs.clipboard_attention = [] {
    return std::optional<std::string>("no X display: cannot open display :0; trying again in 4 s");
  };
  // Doubled braces are literal braces for fmt. The text is compared as one string, so a new,
  // renamed or moved key has to be changed here too. The named arguments fill in paths that differ
  // per run and switches read from the store, so their defaults are not fixed by this test.
  // app_version and os are literals and must match the build under test. last_error appears beside
  // sync_ok true: the two are separate values, and neither is worked out from the other.
  const std::string want = fmt::format(
      R"({{"app_version":"0.21.56","device_id":"0a1b2c3d","sync_root":"{root}","vault_exists":true,)"
      R"("key_stored":true,"needs_migration":false,"storage_attention":null,"running":true,"paused":false,)"
      R"("text_only":false,"sync_pins":true,"delete_everywhere":true,"merge_progressive_selections":{merge},)"
      R"("auto_update":false,"update_frequency":"hourly","update_available":"0.22.0",)"
      R"("update_server":true,"account_server":false,"report_server":true,"telemetry_server":false,)"
      R"("last_update_check_ms":1699990000000,"max_clip_mb":0,)"
      R"("history_limit":100,"display_limit":10,"save_dir":"{dl}","auto_save_received":{autosave},)"
      R"("notifications":true,"hotkey":"CmdOrCtrl+Shift+V","hotkey_enabled":{hk},"os":"linux",)"
      R"("skip_sensitive":false,"sensitive_mode":"local_only","sensitive_ttl_minutes":5,)"
      R"("sensitive_detection":"native","sensitive_detection_note":"","text_retention_days":0,)"
      R"("media_max_age_days":30,"telemetry_enabled":{tel},"auto_send_reports":{reports},)"
      R"("ignore_patterns":["^pw:"],"autostart":false,"last_sync_ms":1699999999000,"sync_ok":true,)"
      R"("peers_connected":2,"other_devices_seen":true,"last_error":"Storage is offline.",)"
      R"("last_error_kind":"network","next_poll_in_ms":250,"filesend_unreachable_since_ms":1699000000000,)"
      R"("filesend_failed_attempts":3,"filesend_next_poll_in_ms":null,)"
      R"("vault_trust_notice":{{"kind":"no_proof","text":"The vault has no proof yet."}},)"
      R"("receiving_mode":"always_ask","sync_mode":"folder","webdav_url":null,"managed_lan_storage":false,)"
      R"("device_name":"Desk","lan_discovery":false,)"
      R"("clipboard_attention":"no X display: cannot open display :0; trying again in 4 s"}})",
      fmt::arg("root", shared_folder().string()), fmt::arg("dl", (tmp / "dl").string()),
      fmt::arg("merge", store->copy().merge_progressive_selections ? "true" : "false"),
      fmt::arg("autosave", store->copy().auto_save_received ? "true" : "false"),
      fmt::arg("hk", store->copy().hotkey_enabled ? "true" : "false"),
      fmt::arg("tel", store->copy().telemetry_enabled ? "true" : "false"),
      fmt::arg("reports", store->copy().auto_send_reports ? "true" : "false"));
  // The inputs are moved because they are not needed again.
  EXPECT_EQ(json::record_encode(snapshot(std::move(inputs))), want);
}

// Without a connected peer, a clip received from another device in the in-memory history is what
// tells the page that another device has been seen; this device's own clips never do.
TEST_F(EngineStatusTest, OtherDevicesSeenComesFromTheInMemoryHistory) {
  configure([&](settings::AppConfig& c) { c.device_id = "0a1b2c3d"; });
  history::HistoryShared shared;
  StatusInputs inputs;
  // A borrowed pointer: entries pushed into shared later are seen by the next snapshot without
  // setting the inputs again.
  inputs.recent_history = &shared;
  // Works on a copy since snapshot consumes its inputs, which lets the same history be asked three
  // times.
  auto seen = [&] {
    StatusInputs copy = inputs;
    return snapshot(std::move(copy)).other_devices_seen;
  };
  EXPECT_FALSE(seen());
  // Carries this device's own id from the settings above, so it must not count as another device.
  shared.recent.lock()->push_back(history::HistoryEntry{.name = "own", .device = "0a1b2c3d"});
  shared.recent.lock()->push_back(history::HistoryEntry{.name = "unknown", .device = ""});
  EXPECT_FALSE(seen());
  // Put at the front, with the entries that do not count behind it; one clip from another id is
  // enough to turn the answer to true.
  shared.recent.lock()->push_front(history::HistoryEntry{.name = "theirs", .device = "99887766"});
  EXPECT_TRUE(seen());
  // No peer is connected, so the true above can only have come from the history.
  EXPECT_EQ(snapshot().peers_connected, 0u);
}

// Runs five locations through one host that is not started. The settings are changed between the
// snapshots, so the status has to read them anew each time. A key is cached throughout, which
// leaves the location as the one thing that varies.
TEST_F(EngineStatusTest, StoppedEngineLooksAtTheLocation) {
  put_v3_vault(tmp / "elsewhere");  // a cached key
  // One location and the answer expected for it. The setup changes the fixture's settings and
  // files, and these changes stay in place for the cases after it, so the order of the table
  // matters.
  struct Case {
    const char* what;
    std::function<void(EngineFixture&)> setup;
    bool vault_exists;
    bool needs_migration;
    bool attention;
    // The general sentence unless a case gives its own; it is compared only when attention is
    // true.
    std::string sentence = std::string(commands::kStorageAttentionSentence);
  };
  const Case cases[] = {
      {"folder without vault.json",
       [](EngineFixture& f) {
         ASSERT_TRUE(f.store->change([&](settings::AppConfig& c) { c.sync_root = f.tmp / "none"; }).ok());
       },
       false, false, true},
      {"a vault.json of garbage",
       [](EngineFixture& f) {
         std::filesystem::create_directories(f.tmp / "damaged");
         // Content that cannot be read as a vault counts as no vault, so vault_exists is false,
         // and the sentence names the file in place of the general text.
         test::write_file(f.tmp / "damaged" / "vault.json", "\x01\x02 not json at all");
         ASSERT_TRUE(f.store->change([&](settings::AppConfig& c) { c.sync_root = f.tmp / "damaged"; }).ok());
       },
       false, false, true,
       "The file " + (tmp / "damaged" / "vault.json").string() +
           " is damaged: it is not a Kestralon setup file. Copy it again from another of your devices or from a "
           "backup, or choose \"Set up somewhere different\". Kestralon did not change it."},
      {"a version 2 vault",
       [](EngineFixture& f) {
         std::filesystem::create_directories(f.tmp / "old");
         // A readable but older vault is reported through needs_migration alone: vault_exists
         // stays false and there is no attention text, as this leads to set-up and not to a
         // repair.
         test::write_file(f.tmp / "old" / "vault.json", R"({"v":2,"vault_id":"x"})");
         ASSERT_TRUE(f.store->change([&](settings::AppConfig& c) { c.sync_root = f.tmp / "old"; }).ok());
       },
       false, true, false},
      {"LAN only on the default folder",
       [](EngineFixture& f) {
         ASSERT_TRUE(f.store
                         ->change([&](settings::AppConfig& c) {
                           // A missing vault is no problem in this folder, because a start can
                           // rebuild it there from the cached key, as
                           // LanOnlyDefaultFolderRepairsItsVault shows. The folder case above has
                           // the same gap and does ask for attention.
                           c.sync_mode = "lan_only";
                           c.sync_root = f.tmp / "data" / "localsync";
                         })
                         .ok());
       },
       false, false, false},
      {"WebDAV without a stored password",
       [](EngineFixture& f) {
         ASSERT_TRUE(f.store
                         ->change([&](settings::AppConfig& c) {
                           // Clears the LAN-only method that the case before left in the settings.
                           c.sync_mode = "";
                           c.webdav_url = "https://dav.example.com/dav";
                         })
                         .ok());
       },
       false, false, true},
  };
  for (const auto& c : cases) {
    // An ASSERT that fails inside a setup leaves only that lambda, so the checks below still run
    // and print the case's name.
    c.setup(*this);
    const auto s = snapshot();
    EXPECT_FALSE(s.running) << c.what;
    EXPECT_TRUE(s.key_stored) << c.what;
    EXPECT_EQ(s.vault_exists, c.vault_exists) << c.what;
    EXPECT_EQ(s.needs_migration, c.needs_migration) << c.what;
    EXPECT_EQ(s.storage_attention.has_value(), c.attention) << c.what;
    if (c.attention) {
      EXPECT_EQ(*s.storage_attention, c.sentence) << c.what;
    }
  }
  // These read the settings the WebDAV case left behind, so that case has to stay last. The folder
  // path from the LAN-only case is still set, yet the record shows the address.
  EXPECT_EQ(snapshot().sync_root, "webdav: https://dav.example.com/dav");
  EXPECT_EQ(snapshot().sync_mode, "webdav");
  // Fixes the length of the sentence: a reworded text needs this number changed too.
  EXPECT_EQ(commands::kStorageAttentionSentence.size(), 196u);
}

// Settings naming a method this version does not know (a newer version's) keep every setting,
// start no engine on the folder they also name, and the status says why.
TEST_F(EngineStatusTest, AnUnknownMethodInTheSettingsOpensNothingAndIsSaid) {
  // Folder, vault and cached key are all in order, so the unknown method is the only thing that
  // can stop the start.
  put_v3_vault(shared_folder());
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "cloud";
    c.sync_root = shared_folder();
    // A setting that has nothing to do with syncing, to show below that it is kept as well.
    c.history_limit = 42;
  });
  const std::string sentence(kUnknownSyncMethodSentence);
  auto started = make_host().start_sync_engine();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), sentence);
  EXPECT_TRUE(log->contains("storage not ready: unknown sync method 'cloud'"));
  const auto s = snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.storage_attention, sentence);
  EXPECT_EQ(s.sync_mode, "cloud");
  // A second store opened on the same folders reads what was saved, so this checks the file and
  // not the first store's memory.
  auto reread = settings::SettingsStore::open(*folders);
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread.value()->copy().sync_mode, "cloud");
  EXPECT_EQ(reread.value()->copy().history_limit, 42u);
}

// An empty list stands for two states, no engine and a busy engine; a caller cannot tell them
// apart from the result. The counts are checked once the lock is free.
TEST_F(EngineStatusTest, ReplicationRowsNeverWaitForTheEngine) {
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = shared_folder();
  });
  put_v3_vault(shared_folder());
  SyncEngineHost& h = make_host();
  EXPECT_TRUE(sync_status(h).empty());
  ASSERT_TRUE(h.start_sync_engine().value());
  {
    std::lock_guard l(h.engine()->lock);
    auto& e = h.engine()->engine;
    // Notes 1 to 7 without a gap, so the watermark of what this device has from 55555555 is 7.
    for (std::uint64_t s = 1; s <= 7; ++s) ASSERT_TRUE(store::clip_store_note_seq(*e.clip_store, "55555555", s).ok());
    // The other device says it has produced up to 10, which leaves 10 - 7 = 3 to catch up.
    e.remote_vv["55555555"].contiguous = 10;
    // This thread holds the engine's lock itself, so a call that waited for it would hang the
    // test.
    EXPECT_TRUE(sync_status(h).empty());  // the loop holds the engine
  }
  // The name and the last-seen time come from the LAN peer list, the counts from the engine; the
  // device id joins them.
  lan.runtime->peers = {commands::PeerView{.device_id = "55555555", .name = "Laptop", .last_seen_secs = 12}};
  EXPECT_EQ(sync_status(h), (std::vector<ReplicationRow>{{"55555555", "Laptop", 12, 10, 7, 3}}));
  // The rows are encoded with camelCase keys, unlike the snake_case keys of the status record.
  EXPECT_EQ(json::record_encode(sync_status(h)[0]),
            R"({"deviceId":"55555555","name":"Laptop","lastSeenSecs":12,"producedWatermark":10,)"
            R"("replicatedWatermark":7,"catchingUp":3})");
}

// A clip the other device's watermark announces and the last poll did not bring is read from the
// location before the rows are counted; one that is not there yet stays counted as missing.
TEST_F(EngineStatusTest, ReplicationRowsFirstFetchWhatTheWatermarksAnnounce) {
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = shared_folder();
  });
  put_v3_vault(shared_folder());
  SyncEngineHost& h = make_host();
  ASSERT_TRUE(h.start_sync_engine().value());
  {
    // Held while the state is built and released before sync_status, which would otherwise return
    // no rows.
    std::lock_guard l(h.engine()->lock);
    auto& e = h.engine()->engine;
    // The clip store again has 1 to 7. The other device announces up to 9, so 8 and 9 are missing
    // at this point.
    for (std::uint64_t s = 1; s <= 7; ++s) ASSERT_TRUE(store::clip_store_note_seq(*e.clip_store, "55555555", s).ok());
    e.remote_vv["55555555"].contiguous = 9;
    const std::uint64_t at = 1'700'000'000'000;
    const auto on_location = format::clip_capture_new(at, "55555555");
    // One millisecond later, so the two clips get different file names. This one is named but not
    // written anywhere.
    const auto never_arrived = format::clip_capture_new(at + 1, "55555555");
    ASSERT_TRUE(on_location.ok() && never_arrived.ok());
    // Sequence number 8, matching the announcement below.
    const format::ClipSealParams p{"55555555", at, 8, "text/plain"};
    const auto sealed =
        format::clip_file_seal_new(crypto::key_view(e.keys.current), p, as_bytes("from the laptop"), clock);
    ASSERT_TRUE(sealed.ok());
    const std::string file = format::clip_file_name_build(on_location.value());
    // Written straight to the location behind the engine's back: the clip store does not know of
    // it until something fetches it.
    ASSERT_TRUE(storage::sync_backend_put_clip(*e.backend, file, sealed.value()).ok());
    // The announcement pairs each sequence number with a file name: 8 with the file just written,
    // 9 with the one that does not exist.
    e.recent_by_device["55555555"] = {{8, file}, {9, format::clip_file_name_build(never_arrived.value())}};
  }
  lan.runtime->peers = {commands::PeerView{.device_id = "55555555", .name = "Laptop", .last_seen_secs = 12}};
  // Asking for the rows fetched 8, so the watermark moved from 7 to 8 and 9 - 8 = 1 is left.
  // Without the fetch the row would read 9, 7, 2; the missing file for 9 does not make the call
  // fail.
  EXPECT_EQ(sync_status(h), (std::vector<ReplicationRow>{{"55555555", "Laptop", 12, 9, 8, 1}}));
}

}  // namespace
}  // namespace kst::desktop::sync
