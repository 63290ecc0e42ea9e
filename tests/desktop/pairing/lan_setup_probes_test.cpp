/*
 * Drives the three LAN probe commands the way the registry does and checks the JSON each one
 * answers. A test scripts what the network announces and whether this device announces itself as
 * waiting, then calls a command by name. The command browses through the shared services object,
 * and the recorded browses show which service type it asked for and for how long. The waiting
 * announcement and the services sit behind guards that the probe context also holds, so a test can
 * change them between two calls.
 */
#include "desktop/pairing/lan_setup_probes.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/command_registrar.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/lan_setup_services_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::pairing {
namespace {

using std::chrono::milliseconds;
using Event = test::MemoryLanSetupServices::Event;

// Serves both as this device's own announcement and as an event on the network, so the probe has
// to match the two names to leave itself out.
constexpr std::string_view kOwnWaiting = "kestralon-setup-1._kestralon-setup._tcp.local.";

// One device without a vault on a scripted network, its probes called through the registry.
struct LanProbeFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  // The device id is fixed here because the mesh probe compares it with the "id" property of what
  // it sees: "a1b2c3d4" is this device, any other non-empty id another one.
  settings::SettingsStore store{*folders, [] {
                                  settings::AppConfig c;
                                  c.device_id = "a1b2c3d4";
                                  return c;
                                }()};
  // Kept under its concrete type so that tests can script events and read the recorded calls; the
  // guard below shares the same object through the interface.
  std::shared_ptr<test::MemoryLanSetupServices> net = std::make_shared<test::MemoryLanSetupServices>();
  Guarded<std::shared_ptr<LanSetupServices>> services{net};
  Guarded<std::optional<SetupWaitingAnnouncement>> waiting;
  LanProbeContext ctx{store, services, waiting, {}};
  // Members are initialised in the order they are declared, so the registry has to stay below the
  // context, and the context below the store, services and waiting state it is built from.
  commands::CommandRegistry registry =
      commands::command_registry_from_families({lan_probe_command_entries(ctx)}, {}).value();

  // Looks the command up by name and runs it with an empty argument object. An unknown name fails
  // the test and gives back an empty reply instead of dereferencing null.
  commands::CommandReply call(const char* name) {
    const commands::CommandEntry* entry = registry.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return {};
    EXPECT_EQ(entry->dispatch, commands::CommandDispatch::kAsync) << name;
    return registry.run(*entry, commands::CommandCall{name, json::Value(json::Object{}), "main"});
  }
  void announce(std::string_view type, std::string name, std::map<std::string, std::string> txt) {
    // Events arrive resolved and 100 ms into a browse, well inside the 1.5 s and 2.5 s deadlines,
    // so a "false" answer comes from filtering and not from lateness.
    net->network[std::string(type)].push_back(Event{milliseconds(100), {std::move(name), true, std::move(txt)}});
  }
};

TEST_F(LanProbeFixture, AloneOnTheNetworkEachProbeBrowsesForItsDeadline) {
  *waiting.lock() = SetupWaitingAnnouncement{std::string(kOwnWaiting)};
  announce(kSetupWaitingServiceType, std::string(kOwnWaiting), {});
  announce(kLanMeshServiceType, "Desk._kestralon._tcp.local.", {{"id", "a1b2c3d4"}});
  EXPECT_EQ(call("probe_lan_vault").json, "null");
  EXPECT_EQ(call("lan_setup_present").json, "false");
  EXPECT_EQ(call("setup_waiting_present").json, "false");
  const auto calls = net->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service_type, kLanMeshServiceType);
  // The vault probe gets 1.5 s, the two presence probes 2.5 s each. One recorded call per command
  // also shows that no probe browses twice.
  EXPECT_EQ(calls[0].deadline, std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(calls[1].service_type, kLanMeshServiceType);
  EXPECT_EQ(calls[1].deadline, std::chrono::nanoseconds(2'500'000'000));
  EXPECT_EQ(calls[2].service_type, kSetupWaitingServiceType);
  EXPECT_EQ(calls[2].deadline, std::chrono::nanoseconds(2'500'000'000));
}

TEST_F(LanProbeFixture, AnotherDeviceIsSeen) {
  // Devices answer in time order: the one at 50 ms gives no hint and is passed over, the one at 80
  // ms supplies the reply, and the one at 90 ms must not replace it.
  net->vault_devices = {{milliseconds(50), std::nullopt},  // does not answer: skipped
                        {milliseconds(80), LanVaultHint{"v-1a2b3c4d5e", "V-1A2B3C", "Kitchen PC"}},
                        {milliseconds(90), LanVaultHint{"v-other", "V-OTHER", "Lap"}}};
  EXPECT_EQ(call("probe_lan_vault").json,
            R"({"vaultId":"v-1a2b3c4d5e","displayHint":"V-1A2B3C","deviceName":"Kitchen PC"})");

  // The first announcement carries this device's own id and does not count; the "true" below rests
  // on "99999999" alone.
  announce(kLanMeshServiceType, "Desk._kestralon._tcp.local.", {{"id", "a1b2c3d4"}});
  announce(kLanMeshServiceType, "Lap._kestralon._tcp.local.", {{"id", "99999999"}});
  EXPECT_EQ(call("lan_setup_present").json, "true");

  // Two devices that both wait see each other.
  *waiting.lock() = SetupWaitingAnnouncement{std::string(kOwnWaiting)};
  announce(kSetupWaitingServiceType, std::string(kOwnWaiting), {});
  announce(kSetupWaitingServiceType, "kestralon-setup-2._kestralon-setup._tcp.local.", {});
  EXPECT_EQ(call("setup_waiting_present").json, "true");
}

// Without its own announcement this device is not looking for a partner: no browse at all.
TEST_F(LanProbeFixture, NotWaitingAnswersFalseWithoutBrowsing) {
  announce(kSetupWaitingServiceType, "kestralon-setup-2._kestralon-setup._tcp.local.", {});
  EXPECT_EQ(call("setup_waiting_present").json, "false");
  *waiting.lock() = SetupWaitingAnnouncement{std::string(kOwnWaiting)};
  *waiting.lock() = std::nullopt;  // stopped again
  EXPECT_EQ(call("setup_waiting_present").json, "false");
  EXPECT_TRUE(net->calls().empty());
}

TEST_F(LanProbeFixture, ABrowseThatBreaksOffIsAnInternalErrorOfItsCommand) {
  *waiting.lock() = SetupWaitingAnnouncement{std::string(kOwnWaiting)};
  // The waiting announcement has to be set as well, or setup_waiting_present would answer false
  // without browsing and never meet this failure.
  net->break_off = "the browse worker stopped";
  for (const char* name : {"probe_lan_vault", "lan_setup_present", "setup_waiting_present"}) {
    const commands::CommandReply r = call(name);
    EXPECT_EQ(r.kind, commands::CommandReply::Kind::kError) << name;
    // The command's name is spliced in as the context, while the browse's own text appears twice,
    // as detail and as message. The comparison is on the whole string, so key order matters too.
    EXPECT_EQ(r.json, std::string(R"({"context":")") + name +
                          R"(","detail":"the browse worker stopped","kind":"internal",)"
                          R"("message":"the browse worker stopped","pairing":null,"retryable":false})")
        << name;
  }
}

// A null services pointer and the unavailable implementation must give the same quiet answers. The
// waiting announcement is set so that the last probe gets past its early "not waiting" answer.
TEST_F(LanProbeFixture, NoServicesMeansNothingFound) {
  *waiting.lock() = SetupWaitingAnnouncement{std::string(kOwnWaiting)};
  *services.lock() = nullptr;
  EXPECT_EQ(call("probe_lan_vault").json, "null");
  EXPECT_EQ(call("lan_setup_present").json, "false");
  EXPECT_EQ(call("setup_waiting_present").json, "false");
  *services.lock() = lan_setup_services_unavailable();
  EXPECT_EQ(call("probe_lan_vault").json, "null");
  EXPECT_EQ(call("lan_setup_present").json, "false");
  EXPECT_EQ(call("setup_waiting_present").json, "false");
}

}  // namespace
}  // namespace kst::desktop::pairing
