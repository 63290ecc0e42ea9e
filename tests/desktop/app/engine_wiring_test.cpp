#include "desktop/app/engine_wiring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/stop_token.hpp"
#include "desktop/app/diagnostics_source.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "platform/memory/autostart_memory.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"

namespace kst::desktop::app {
namespace {

TEST_F(EngineWiringFixture, AConfiguredDeviceStartsAndGetStatusAnswersFromTheRunningEngine) {
  build_wiring();
  prepare_sync_folder();
  auto shell = std::make_shared<WiringNotifications>();
  SetupEnv env = setup_env(shell);
  ASSERT_TRUE(env.services.start_sync_engine);
  auto started = env.services.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_EQ(*started, EngineStartOutcome::kStarted);
  EXPECT_NE(*state->engine.commands.lock(), nullptr);  // the slot the set-up's window step reads
  EXPECT_EQ(threads.last_spec.name, "sync");

  AppCommandParts parts;
  wiring->fill_commands(parts);
  ASSERT_TRUE(parts.engine);
  auto commands = AppCommands::start(*state, with_services(parts), threads, clock);
  ASSERT_TRUE(commands.ok()) << commands.error().to_string();
  const auto status = json::parse(get_status(**commands)).value();
  const json::Object* record = status.if_object();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size(), 57u);
  ASSERT_NE(record->find("running"), nullptr);
  EXPECT_EQ(*record->find("running")->if_bool(), true);

  // The engine's notifications reach the shell the set-up handed over.
  wiring->host().deps().notifier("Kestralon", "clip received");
  EXPECT_EQ(shell->notes, std::vector<std::string>{"Kestralon|clip received"});
}

// The engine's and its commands' "debug:" lines follow the process-wide verbose flag (the one
// set_verbose_logging turns on), read at each line, not once when the engine was made.
TEST_F(EngineWiringFixture, TheEnginesDebugLinesFollowTheVerboseFlagWhileItRuns) {
  struct QuietAgain {
    ~QuietAgain() { verbose_logging().store(false); }
  } quiet_again;
  build_wiring();
  prepare_sync_folder();  // Direct LAN off: each start says so on a debug line
  AppCommandParts parts;
  wiring->fill_commands(parts);
  auto commands = AppCommands::start(*state, with_services(parts), threads, clock);
  ASSERT_TRUE(commands.ok()) << commands.error().to_string();
  const auto count = [&](std::string_view line) {
    const auto lines = log->lines();
    return std::count(lines.begin(), lines.end(), line);
  };
  constexpr std::string_view kRetry = "debug: sync: an explicit Retry now was requested";
  constexpr std::string_view kNoMesh = "debug: mesh: not started (Direct LAN is off)";
  const auto start = [&] {
    auto started = wiring->host().start_sync_engine();
    return started.ok() && *started;
  };

  ASSERT_TRUE(start()) << testing::PrintToString(log->lines());
  EXPECT_EQ(call(**commands, "sync_poll_now").json, "true");
  EXPECT_EQ(count(kNoMesh), 0);
  EXPECT_EQ(count(kRetry), 0);

  verbose_logging().store(true);
  EXPECT_EQ(call(**commands, "sync_poll_now").json, "true");
  EXPECT_EQ(count(kRetry), 1) << testing::PrintToString(log->lines());
  wiring->host().stop_sync_engine();
  ASSERT_TRUE(start()) << testing::PrintToString(log->lines());
  EXPECT_EQ(count(kNoMesh), 1) << testing::PrintToString(log->lines());

  verbose_logging().store(false);
  EXPECT_EQ(call(**commands, "sync_poll_now").json, "true");
  EXPECT_EQ(count(kRetry), 1);
}

// The self-heal builds its sync locations with the host's stop, as the engine does: a heal's
// WebDAV create waiting for a locked name does not hold the program's end up.
TEST_F(EngineWiringFixture, TheSelfHealsLocationsCarryTheHostsStop) {
  build_wiring();
  const sync::BackendContext* heal = wiring->heal_backend();
  ASSERT_NE(heal, nullptr);
  ASSERT_NE(heal->stop, nullptr);
  EXPECT_FALSE(heal->stop->stop_requested());
  wiring->host().shutdown();
  EXPECT_TRUE(heal->stop->stop_requested());
}

// The set-up's start-at-login default: on once the configured location holds this device's vault,
// and only once.
TEST_F(EngineWiringFixture, StartAtLoginIsOnByDefaultOnceTheVaultExists) {
  build_wiring();
  SetupEnv env = setup_env(std::make_shared<WiringNotifications>());
  ASSERT_TRUE(env.services.vault_probe);
  platform::MemoryAutostart autostart;
  AppCommandParts parts;
  wiring->fill_commands(parts);
  parts.autostart = &autostart;
  auto commands = AppCommands::start(*state, with_services(parts), threads, clock);
  ASSERT_TRUE(commands.ok()) << commands.error().to_string();

  settings_service().autostart_apply_first_run_default(*env.services.vault_probe);
  EXPECT_FALSE(autostart.enabled);  // nothing set up yet: the next start tries again
  prepare_sync_folder();
  settings_service().autostart_apply_first_run_default(*env.services.vault_probe);
  EXPECT_TRUE(autostart.enabled);
  EXPECT_TRUE(state->settings->snapshot()->autostart_default_applied);
  ASSERT_TRUE(autostart.disable().ok());
  settings_service().autostart_apply_first_run_default(*env.services.vault_probe);
  EXPECT_FALSE(autostart.enabled);  // the user's later choice stands
}

TEST_F(EngineWiringFixture, NothingConfiguredIsNotStartedAndTheStatusSaysNotRunning) {
  build_wiring();
  SetupEnv env = setup_env(std::make_shared<WiringNotifications>());
  auto started = env.services.start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_EQ(*started, EngineStartOutcome::kNotConfigured);
  EXPECT_EQ(*state->engine.commands.lock(), nullptr);

  AppCommandParts parts;
  wiring->fill_commands(parts);
  auto commands = AppCommands::start(*state, with_services(parts), threads, clock);
  ASSERT_TRUE(commands.ok()) << commands.error().to_string();
  const auto status = json::parse(get_status(**commands)).value();
  ASSERT_NE(status.if_object(), nullptr);
  EXPECT_EQ(status.if_object()->size(), 57u);
  EXPECT_EQ(*status.if_object()->find("running")->if_bool(), false);
}

TEST_F(EngineWiringFixture, AKeyThatCannotBeReadIsAnEngineErrorNotAFirstRun) {
  build_wiring();
  prepare_sync_folder();
  credentials.set_faults(platform::MemoryCredentialFaults::unreachable());
  SetupEnv env = setup_env(std::make_shared<WiringNotifications>());
  auto started = env.services.start_sync_engine();
  EXPECT_FALSE(started.ok());
  EXPECT_EQ(*state->engine.commands.lock(), nullptr);
}

TEST_F(EngineWiringFixture, ModeApplyReadsTheCachedKeyAndOpensTheSealedWebdavSettings) {
  build_wiring();
  prepare_sync_folder();
  SetupEnv env = setup_env(std::make_shared<WiringNotifications>());
  auto key = env.services.mode_apply.load_vault_key();
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  ASSERT_TRUE(key->has_value());
  auto opened = env.services.mode_apply.webdav_secrets_open(**key, "not a blob");
  EXPECT_FALSE(opened.ok());
}

// What the engine gives up on is one of the program's recent problems, stamped by its clock.
TEST_F(EngineWiringFixture, TheEnginesProblemsReachTheProgramsRecentProblems) {
  build_wiring();
  const auto& report = wiring->host().deps().recent_problem;
  ASSERT_TRUE(report);
  report("sync", "a.kst never materialized after 900 polls; giving up");
  EXPECT_EQ(state->runtime->recent_errors->entries(),
            (std::vector<diagnostics::RecentLogEntry>{
                {1'700'000'000'000, "sync", "a.kst never materialized after 900 polls; giving up"}}));
}

// A keychain that still holds the vault key but lost this device's identity: the engine's start
// has to make a new identity, and the diagnostics the user can send say so.
TEST_F(EngineWiringFixture, AnIdentityMadeAgainBesideACachedVaultKeyShowsInTheDiagnostics) {
  build_wiring();
  DiagnosticsSourceEnv d;
  d.state = state;
  d.folders = folders.get();
  d.clock = &clock;
  d.device_keys = &wiring->device_keys();
  ProgramDiagnosticsSource source(d);
  EXPECT_FALSE(source.snapshot().device_identity_regenerated);

  prepare_sync_folder();
  credentials.erase(keyguard::kCredentialService, keyguard::kVaultDeviceKeyEntry);
  (void)setup_env(std::make_shared<WiringNotifications>()).services.start_sync_engine();
  EXPECT_TRUE(source.snapshot().device_identity_regenerated);
}

}  // namespace
}  // namespace kst::desktop::app
