/*
 * Drives SyncEngineHost through start, repeated start, stop and shutdown, and checks the returned
 * result together with its traces: log lines, the engine and LAN slots, the change bell and the
 * fake mesh. A start has three outcomes that the tests keep apart: true for a running engine,
 * false when there is nothing to start yet (no location, no key, an older vault), and an error
 * when something is wrong. Settings, vault files and injected faults have to be in place before
 * the start that should see them. The remaining tests cover helpers around the host: the
 * passphrase from the environment, re-sealing the clip store and reading the session key.
 */
#include "desktop/sync/engine_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/format/file_read.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/store/clip_store_journal.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/storage_readiness.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

using test_support::EngineFixture;

// The fixture is a protected base, so test bodies use its members directly while each test gets
// its own folder, store and host.
class EngineHostTest : public ::testing::Test, protected EngineFixture {
 protected:
  // Turns the LAN off, so a test that wants the mesh on a shared folder has to enable it after
  // this call.
  void use_shared_folder() {
    configure([&](settings::AppConfig& c) {
      c.sync_mode = "folder";
      c.sync_root = shared_folder();
      c.lan_enabled = false;
    });
  }
};

// Follows one host through start, second start, stop, second stop and restart. The bell counts
// real changes of the running state: 1 after the first start, still 1 after the repeated one, 2
// after the stop, and still 2 after a stop with nothing running.
TEST_F(EngineHostTest, StartsWithACachedKeyOnceAndStops) {
  use_shared_folder();
  put_v3_vault(shared_folder());
  configure([](settings::AppConfig& c) {
    // One blank pattern, one with an unclosed group and one valid: the bad ones are dropped
    // without failing the start, which leaves a single entry in live.
    c.ignore_patterns = {"   ", "(", "^tmp"};
    c.notifications = false;
  });
  SyncEngineHost& h = make_host();
  auto running_changes = std::make_shared<ChangeBell>();  // what the pairing watch sleeps on
  // Handed over before the start; otherwise the first change would not be counted on this bell.
  h.pass_running_changes_to(running_changes);
  auto started = h.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_TRUE(started.value());
  EXPECT_TRUE(h.running());
  EXPECT_EQ(running_changes->load(), 1u);
  ASSERT_NE(h.engine(), nullptr);
  EXPECT_TRUE(h.engine()->engine.clip_store.has_value());
  EXPECT_EQ(threads.last_spec.name, "sync");
  EXPECT_TRUE(h.status()->sync_ok.load());
  // The start copies the settings into live, the object the fixture owns, so it can be checked
  // here without asking the host.
  EXPECT_EQ(live.ignore_patterns.lock()->size(), 1u);  // only ^tmp compiles
  EXPECT_FALSE(live.notifications.load());
  EXPECT_TRUE(log->contains("lan mesh disabled in config"));
  EXPECT_EQ(lan.starts, 0);

  auto engine_before = h.engine();
  EXPECT_TRUE(h.start_sync_engine().value());  // already running: nothing new
  // The same engine object must still be in the slot; a rebuilt one would also have returned true
  // above.
  EXPECT_EQ(h.engine(), engine_before);

  EXPECT_EQ(running_changes->load(), 1u);
  h.stop_sync_engine();
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.engine(), nullptr);
  EXPECT_EQ(running_changes->load(), 2u);
  h.stop_sync_engine();
  EXPECT_EQ(running_changes->load(), 2u) << "a stop of no engine changes nothing";
  EXPECT_TRUE(h.start_sync_engine().value());  // the next start builds everything again
}

// A clip store journal found damaged at the start is among the recent problems, with what was
// read and lost, not only in the log.
TEST_F(EngineHostTest, ADamagedClipStoreJournalIsARecentProblem) {
  use_shared_folder();
  const kst::vault::VaultKey key = put_v3_vault(shared_folder());
  const auto dir = clip_store_dir(*folders);
  ASSERT_TRUE(dir);
  {
    // Opened with the key derived from the vault key, as the host must derive it to read the same
    // records. The inner scope closes this store before the journal is edited below.
    auto s = store::clip_store_open_at(*dir, crypto::key_view(store::clip_store_key(crypto::key_view(key))), clock);
    ASSERT_TRUE(s.ok());
    for (const char* id : {"a", "b", "c"})
      ASSERT_TRUE(
          store::clip_store_upsert(*s, store::ClipRecord{id, "0a1b2c3d", 1, "text/plain", false, false, {1}}).ok());
  }
  const auto journal = *dir / "clip_store.enc.journal";
  std::string bytes = test::read_file(journal);
  // Puts 100 foreign bytes between the header and the first journal record, so the reader has to
  // skip them and find the records behind.
  bytes.insert(store::kClipStoreJournalHeaderSize, std::string(100, '\x5a'));
  test::write_file(journal, bytes);
  SyncEngineHost& h = make_host();
  std::vector<std::string> problems;
  // Set on the host's own deps after construction but before the start, since the damage is
  // reported while the engine is being built.
  h.deps().recent_problem = [&](std::string_view context, std::string_view line) {
    problems.push_back(std::string(context) + ": " + std::string(line));
  };
  auto started = h.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  ASSERT_EQ(problems.size(), 1u);
  // rfind with position 0 gives 0 only when the text starts with the sentence. The end of the kept
  // file's name, after ".damaged-", is left open.
  EXPECT_EQ(
      problems[0].rfind(
          "clip store: the clip store journal was damaged: 2 change(s) read, 0 lost, 100 bytes unreadable; it was "
          "kept as " +
              journal.string() + ".damaged-",
          0),
      0u)
      << problems[0];
  // All three clips survive, though the message counts two changes read from the journal: the
  // journal is not the only source of the records.
  EXPECT_EQ(h.engine()->engine.clip_store->records().size(), 3u);
}

// A vault key rotated since the last start: the store sealed under the older key of the history
// is re-sealed to the current one, never moved aside as unreadable.
TEST(ClipStoreResealHistory, AStoreUnderAnOlderKeyIsResealedToTheCurrentOne) {
  // Runs without the fixture, so it sets up its own folder, clock and log sink. The store is first
  // written under the key of epoch 1, then opened with a keyring whose current key is epoch 2 and
  // whose history holds the old one.
  test::TempDir dir;
  ManualClock clock{1'700'000'000'000};
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  crypto::VaultKeyring keys;
  // The two keys differ in every byte, 2 for the current and 1 for the older, so a store sealed
  // under one cannot pass as sealed under the other.
  std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{2});
  keys.current_epoch = 2;
  crypto::VaultKeyringEntry older;
  older.epoch = 1;
  std::fill(std::begin(older.key.bytes), std::end(older.key.bytes), std::uint8_t{1});
  keys.history.push_back(older);
  {
    auto old = store::clip_store_open_at(dir.path(),
                                         crypto::key_view(store::clip_store_key(crypto::key_view(older.key))), clock);
    ASSERT_TRUE(old.ok());
    // Writes something under the old key, so that there is content to re-seal.
    ASSERT_TRUE(store::clip_store_note_seq(old.value(), "0a1b2c3d", 7).ok());
  }
  auto opened = clip_store_reseal_history(dir.path(), keys, clock);
  // Put back before the ASSERT below, which would leave the test at once on a failure. The log
  // object stays readable through its own pointer.
  set_log_sink(previous);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_TRUE(log->contains("clip store re-sealed from key epoch 1 to 2"));
  const auto path = dir.path() / store::kClipStoreFileName;
  auto bytes = format::file_read_bounded(path, store::kClipStoreFileMax);
  ASSERT_TRUE(bytes && bytes.value());
  // Decrypting the file on disk with the current key shows that the new seal was written out and
  // not just held in memory.
  EXPECT_TRUE(store::clip_store_decrypt(crypto::key_view(store::clip_store_key(crypto::key_view(keys.current))), path,
                                        *bytes.value()));
  // A store that was set aside would leave a file with "unreadable" in its name.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();
}

TEST_F(EngineHostTest, NotStartedWithoutALocationOrAKey) {
  // With the store unreachable, a start that asked for the key would meet the fault. The plain
  // false shows that the missing location is decided first.
  memory_store.set_faults(platform::MemoryCredentialFaults::unreachable());
  SyncEngineHost& h = make_host();
  EXPECT_FALSE(h.start_sync_engine().value());  // no location: the store is never asked
  memory_store.set_faults({});

  use_shared_folder();
  // Now the location and its vault are fine and only the cached key is missing, which is also
  // false and not an error.
  put_v3_vault(shared_folder(), /*cache_key=*/false);
  EXPECT_FALSE(h.start_sync_engine().value());
  EXPECT_FALSE(h.running());
}

TEST_F(EngineHostTest, AnOlderVaultRoutesToSetUp) {
  use_shared_folder();
  // The vault goes into another folder just to get a key cached; without one the start would
  // return false for that reason and prove nothing about the version.
  put_v3_vault(tmp / "elsewhere");  // caches a key
  std::filesystem::create_directories(shared_folder());
  test::write_file(shared_folder() / "vault.json", R"({"v":2,"vault_id":"old"})");
  SyncEngineHost& h = make_host();
  auto started = h.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_FALSE(started.value());
  EXPECT_TRUE(log->contains("startup: folder vault is an older version; routing to guided re-setup"));
  EXPECT_FALSE(h.running());
}

// Two kinds of bad vault.json give two errors: the first content gets the general attention
// sentence, the second the one that names the file. The same host is started twice, so a failed
// start must leave it ready for another try.
TEST_F(EngineHostTest, AnUnreadyFolderIsAnErrorAndLeavesTheSlotsEmpty) {
  use_shared_folder();
  put_v3_vault(tmp / "elsewhere");
  std::filesystem::create_directories(shared_folder());
  test::write_file(shared_folder() / "vault.json", "");
  // A passphrase is passed in to show that it does not get round the readiness check.
  SyncEngineHost& h = make_host(std::string("dev pass"));  // readiness comes before the dev path
  auto started = h.start_sync_engine();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), commands::kStorageAttentionSentence);
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.engine(), nullptr);
  // A whole file that is no vault is damage, and the sentence names the file.
  test::write_file(shared_folder() / "vault.json", "\x01 not a vault {");
  started = h.start_sync_engine();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), storage_damaged_vault_sentence(shared_folder() / "vault.json"));
  EXPECT_NE(started.error().message().find("is damaged"), std::string::npos);
  EXPECT_FALSE(h.running());
}

// With a passphrase the key must come from the vault in the folder. Here there is none, so the
// start fails, while the same location without a passphrase is repaired from the cached key in
// LanOnlyDefaultFolderRepairsItsVault.
TEST_F(EngineHostTest, DevelopmentPassphraseNeverReadsTheCachedKey) {
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "lan_only";
    c.sync_root = tmp / "data" / "localsync";
    c.lan_enabled = false;
  });
  // Reads of just these two credential names fail, so an attempt to use the cached key would show
  // up as a different error.
  memory_store.set_faults({.get = platform::credential_name_in({"vault-key", "vault-key-hw"})});
  SyncEngineHost& h = make_host(std::string("correct horse"));
  auto started = h.start_sync_engine();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "KESTRALON_PASSPHRASE is set but the sync folder has no vault.json");
}

// The variable is gone from the environment after the call whether or not the passphrase may be
// used, so processes started later do not inherit it.
TEST_F(EngineHostTest, DevPassphraseIsTakenOnceAndRemovedFromTheEnvironment) {
  ::setenv("KESTRALON_PASSPHRASE", "s3cret", 1);
  EXPECT_EQ(dev_passphrase_take(false), std::nullopt);  // not allowed: dropped all the same
  EXPECT_EQ(std::getenv("KESTRALON_PASSPHRASE"), nullptr);
  ::setenv("KESTRALON_PASSPHRASE", "s3cret", 1);
  EXPECT_EQ(dev_passphrase_take(true), std::optional<std::string>("s3cret"));
  EXPECT_EQ(std::getenv("KESTRALON_PASSPHRASE"), nullptr);
  ::setenv("KESTRALON_PASSPHRASE", "", 1);
  EXPECT_EQ(dev_passphrase_take(true), std::nullopt);
}

// LAN-only on the default folder repairs a missing vault around the cached key and starts.
TEST_F(EngineHostTest, LanOnlyDefaultFolderRepairsItsVault) {
  put_v3_vault(tmp / "elsewhere");
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "lan_only";
    c.sync_root = tmp / "data" / "localsync";
    // Four forms of address: a bare IPv4 gets port 41952, a bare IPv6 gets brackets and that port,
    // one with its own port stays as it is, and port 0 is refused.
    c.manual_peers = {"192.168.1.7", "fe80::1", "[fe80::2]:5000", "bad:0"};
  });
  SyncEngineHost& h = make_host();
  auto started = h.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_TRUE(started.value());
  EXPECT_TRUE(log->contains("startup: repaired a missing/corrupt vault.json locally from the cached vault key (v3)"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "localsync" / "vault.json"));
  // The refused entry is logged and left out; it does not stop the other three or the start.
  EXPECT_EQ(lan.manual_peers, (std::vector<std::string>{"192.168.1.7:41952", "[fe80::1]:41952", "[fe80::2]:5000"}));
  EXPECT_TRUE(log->contains("error: manual peer 'bad:0'"));
  EXPECT_EQ(h.lan_runtime(), lan.runtime);
  EXPECT_FALSE(log->contains("error: peer sync state is unavailable"));  // the saved vectors opened
  h.stop_sync_engine();
  // The mesh belongs to the running engine: stopping the engine shuts it down exactly once.
  EXPECT_EQ(lan.runtime->shutdowns, 1);
}

// Without the members' saved vectors the LAN-only prune cannot tell what they miss: the start says
// once that it keeps every young clip.
TEST_F(EngineHostTest, LanOnlyWithoutThePeersSavedStateSaysWhatItKeeps) {
  put_v3_vault(tmp / "elsewhere");
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "lan_only";
    c.sync_root = tmp / "data" / "localsync";
  });
  std::filesystem::create_directories(tmp / "data" / "history.db");  // no database can open there
  SyncEngineHost& h = make_host();
  auto started = h.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_TRUE(
      log->contains("error: peer sync state is unavailable; keeping every clip younger than 90 days for absent "
                    "devices (bounded by the 2 GB folder budget)"));
  h.stop_sync_engine();
}

// The mesh is optional and the sync thread is not. A mesh that cannot bind is logged and the
// engine runs without it; a refused thread fails the start, and the slots must be empty again
// although the engine had been prepared.
TEST_F(EngineHostTest, AMeshThatFailsStillStartsAndAThreadThatFailsDoesNot) {
  use_shared_folder();
  configure([](settings::AppConfig& c) { c.lan_enabled = true; });
  put_v3_vault(shared_folder());
  lan.fail = true;
  SyncEngineHost& h = make_host();
  EXPECT_TRUE(h.start_sync_engine().value());
  EXPECT_TRUE(log->contains("error: lan mesh failed to start: address already in use"));
  EXPECT_EQ(h.lan_runtime(), nullptr);
  h.stop_sync_engine();

  // Set after the stop, because a start on a running engine returns true without asking for a
  // thread.
  threads.refuse = true;
  auto refused = h.start_sync_engine();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().to_string().find("failed to spawn thread"), std::string::npos);
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.engine(), nullptr);
}

// The sync locations the host builds carry its stop, which its shutdown requests: a WebDAV create
// waiting for a locked name does not hold the program's end up.
TEST_F(EngineHostTest, TheShutdownStopsTheLocationsItBuilt) {
  SyncEngineHost& h = make_host();
  // Stored so that the WebDAV backend can be built; the stopped-engine status test shows that a
  // missing password counts as a storage problem.
  ASSERT_TRUE(webdav_password_write(credentials, "pw").ok());
  settings::AppConfig cfg;
  cfg.webdav_url = "http://127.0.0.1:1/dav";  // nothing is sent: the backend is only built
  // Built from the host's own backend context, which carries the stop; the fixture's heal_backend
  // is a separate one.
  auto built = sync_backend_from_config(cfg, h.deps().backend);
  ASSERT_TRUE(built.ok()) << built.error().message();
  // A plain pointer into the backend that built owns, so built has to stay alive through the last
  // check.
  const auto* webdav = dynamic_cast<storage::WebdavBackend*>(built.value().get());
  ASSERT_NE(webdav, nullptr);
  ASSERT_NE(webdav->client().stop, nullptr);
  EXPECT_FALSE(webdav->client().stop->stop_requested());
  // No engine was started, so the stop is requested by the shutdown itself and not by stopping an
  // engine.
  h.shutdown();
  EXPECT_TRUE(webdav->client().stop->stop_requested());
}

// Takes the three answers in turn: an error without an engine, the vault key with one, and a
// different error while the engine is locked, so that a caller can tell "not running" from "try
// again".
TEST_F(EngineHostTest, SessionKeyNeverWaitsForTheEngine) {
  use_shared_folder();
  const auto key = put_v3_vault(shared_folder());
  SyncEngineHost& h = make_host();
  EXPECT_EQ(sync_engine_session_key(h).error().message(), "no sync session");
  ASSERT_TRUE(h.start_sync_engine().value());
  EXPECT_EQ(sync_engine_session_key(h).value(), key);
  // The test's own thread holds the lock, so a call that waited for it could not finish. The guard
  // ends with the test body, before the fixture destroys the host.
  std::lock_guard busy(h.engine()->lock);
  EXPECT_EQ(sync_engine_session_key(h).error().message(),
            "sync engine busy (a folder read is in progress); will retry");
}

}  // namespace
}  // namespace kst::desktop::sync
