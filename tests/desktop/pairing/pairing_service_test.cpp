#include "desktop/pairing/pairing_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>

#include "core/base/log.hpp"
#include "core/crypto/x25519.hpp"
#include "core/json/parse.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_file.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/pairing/device_fingerprint.hpp"
#include "desktop/pairing/lan_preferred_address.hpp"
#include "desktop/pairing/pairing_outcome.hpp"
#include "desktop/pairing/relayed_sightings.hpp"
#include "desktop/pairing/waiting_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "platform/memory/net_interfaces_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// One device of the test: its identity, its folder, and the service with program-like parts.
struct Device {
  std::string name;
  std::string mesh_id;
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
  std::filesystem::path folder;
  std::optional<JoinedPairing> finished;
  std::optional<kst::vault::VaultFileV3> kept;  // the adopted vault's local copy, before the finish
  std::vector<std::string> admitted;
  std::optional<kst::pairing::ApproverResult> admitted_last;
  std::optional<Error> admit_failure;  // what adding the joiner to the vault fails with, if it does
  std::unique_ptr<PairingService> service;
  service::ServiceContext context;
  std::function<void(PairingServiceParts&)> adjust;  // more parts before the start

  void start(std::shared_ptr<platform::MemoryMdnsNetwork> mdns, const Clock& clock,
             std::optional<ApproverVault> vault) {
    PairingServiceParts p;
    p.network = &platform::linux_tcp_network();
    p.resolver = &platform::linux_name_resolver();
    // No network: this computer runs no responder, as without avahi-daemon.
    p.mdns = [mdns, host = name]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      if (!mdns) return Error("multicast DNS responder: Daemon not running");
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder(host, {"127.0.0.1"}));
    };
    p.identity = [this]() -> Result<PairingIdentity> { return PairingIdentity{name, mesh_id, keys.secret}; };
    p.join_target = [this](std::string_view) -> Result<JoinTarget> {
      KST_TRY(auto f, kst::vault::sync_folder_open(folder));
      return JoinTarget{f, JoinStorage::kLanOnly};
    };
    p.keep_vault_copy = [this](const kst::vault::VaultFileV3& v) {
      EXPECT_FALSE(finished) << "kept before the set-up is finished";
      kept = v;
    };
    p.finish_join = [this](const JoinedPairing& j) -> Status {
      finished = j;
      return {};
    };
    if (vault) {
      p.approver_vault = [vault]() -> Result<ApproverVault> { return *vault; };
      p.admit_joiner = [this](const kst::pairing::ApproverResult& r, const ApproverVault&) -> Result<std::string> {
        if (admit_failure) return *admit_failure;
        admitted.push_back(r.name_b);
        admitted_last = r;
        return r.name_b;
      };
    }
    if (adjust) adjust(p);
    service = std::make_unique<PairingService>(std::move(p));
    context.clock = &clock;
    context.threads = &platform::linux_thread_launcher();
    ASSERT_TRUE(service->start(context).ok());
  }
};

struct PairingServiceFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  test::TempDir dir;
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<platform::MemoryMdnsNetwork> mdns = platform::memory_mdns_network();
  Device desk{"Desk", "0a1b2c3d"};
  Device laptop{"Laptop", "9f8e7d6c"};
  ApproverVault vault;

  void SetUp() override {
    desk.folder = dir.path() / "desk";
    laptop.folder = dir.path() / "laptop";
    vault.self = {desk.keys.public_key, "Desk", desk.mesh_id};
    vault.self.lan_port = 41999;  // where the desk's mesh listens
    vault.vault_id = "5b0c1c7e-0000-4000-8000-000000000004";
    vault.vault_key.bytes[5] = 5;
    desk.start(mdns, clock, vault);
    laptop.start(mdns, clock, std::nullopt);
  }
  ~PairingServiceFixture() override {
    desk.service->stop();
    laptop.service->stop();
    set_log_sink(previous);
  }
  // Laptop announces; Desk sees it nearby.
  NearbyJoiner laptop_nearby() {
    auto port = laptop.service->join_start();
    EXPECT_TRUE(port.ok());
    EXPECT_TRUE(desk.service->browse_start().ok());
    EXPECT_TRUE(test::wait_until([&] { return !desk.service->browse_poll().empty(); }, 10s));
    auto rows = desk.service->browse_poll();
    return rows.empty() ? NearbyJoiner{} : rows.front();
  }
  // Desk delivers with its code; Laptop types `typed` once the session waits.
  std::pair<commands::CmdResult<std::string>, JoinConfirmAnswer> deliver(const NearbyJoiner& joiner,
                                                                         const std::string& code_id,
                                                                         const std::string& typed) {
    auto approving = std::async(std::launch::async, [&] { return desk.service->approve_deliver(joiner, code_id); });
    EXPECT_TRUE(test::wait_until([&] { return !laptop.service->join_pending().empty(); }, 10s));
    const auto pending = laptop.service->join_pending();
    auto confirmed = laptop.service->join_confirm(pending.empty() ? "" : pending.front().id, typed, "");
    return {approving.get(), std::move(confirmed)};
  }
};

TEST_F(PairingServiceFixture, AnnouncedJoinerIsFoundDeliveredToAndFinishesSetup) {
  const NearbyJoiner joiner = laptop_nearby();
  EXPECT_EQ(joiner.name, "Laptop");
  EXPECT_EQ(joiner.hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(joiner.fingerprint, device_fingerprint_compact(laptop.keys.public_key));
  EXPECT_EQ(joiner.pv, kst::pairing::kPairVersionMax);

  auto code = desk.service->code_create();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value().code.size(), 8u);
  auto [approved, joined] = deliver(joiner, code.value().id, code.value().code);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  ASSERT_TRUE(approved.ok()) << approved.error().message;
  EXPECT_EQ(approved.value(), "Laptop");
  ASSERT_TRUE(laptop.finished);
  EXPECT_EQ(laptop.finished->approver_mesh_id, std::optional<std::string>("0a1b2c3d"));
  EXPECT_TRUE(laptop.finished->vault_key == vault.vault_key);
  // Each learnt where the other's mesh listens: the laptop the desk's end of the connection and the
  // port its hello bound, the desk the address it reached, whose port the laptop keeps for its mesh.
  EXPECT_EQ(laptop.finished->approver_lan, kst::mesh::parse_socket_address("127.0.0.1:41999"));
  EXPECT_EQ(laptop.finished->own_lan_port, joiner.port);
  ASSERT_TRUE(desk.admitted_last);
  EXPECT_EQ(ipv4_unmap(desk.admitted_last->peer_ip), "127.0.0.1");
  EXPECT_EQ(desk.admitted_last->lan_port_b, joiner.port);
  // LAN-only: the joiner's own vault lists both devices.
  auto own = *kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(laptop.folder));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->vault_id, vault.vault_id);
  EXPECT_EQ(own->trusted_devices.size(), 2u);
  // The program's local copy is of that very vault.
  ASSERT_TRUE(laptop.kept);
  EXPECT_EQ(kst::vault::vault_file_v3_serialize(*laptop.kept), kst::vault::vault_file_v3_serialize(*own));
  // The announcement ended with the join.
  EXPECT_EQ(mdns->registrations(), 0u);
}

TEST_F(PairingServiceFixture, WrongCodesKeepTheAnnouncementUntilTheCodeIsBurned) {
  const NearbyJoiner joiner = laptop_nearby();
  auto code = desk.service->code_create();
  const std::string wrong = code.value().code == "00000000" ? "11111111" : "00000000";
  for (std::uint32_t left = 4; left >= 1; --left) {
    auto [approved, joined] = deliver(joiner, code.value().id, wrong);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(approved.error().pairing, std::optional<std::string>("pair_wrong_code"));
    EXPECT_EQ(desk.service->code_status(code.value().id), (PairCodeStatus{left, 180}));
    EXPECT_EQ(mdns->registrations(), 1u) << "a wrong code keeps the joiner announced";
  }
  auto [approved, joined] = deliver(joiner, code.value().id, wrong);
  EXPECT_EQ(approved.error().pairing, std::optional<std::string>("pair_code_burned"));
  EXPECT_EQ(desk.service->code_status(code.value().id), std::nullopt);
  EXPECT_FALSE(laptop.finished);
}

// The code runs out while the other user types it: the approver sends no key, the page hears that
// the code timed out (and that a fresh one is needed), and the joiner is told its attempt ended.
TEST_F(PairingServiceFixture, ACodeThatRanOutBeforeItWasTypedLetsNothingIn) {
  const NearbyJoiner joiner = laptop_nearby();
  auto code = desk.service->code_create();
  ASSERT_TRUE(code.ok());
  clock.advance(10s);  // the code was on screen a while before the approver connected
  auto approving =
      std::async(std::launch::async, [&] { return desk.service->approve_deliver(joiner, code.value().id); });
  ASSERT_TRUE(test::wait_until([&] { return !laptop.service->join_pending().empty(); }, 10s));
  const std::string session = laptop.service->join_pending().front().id;
  clock.advance(175s);  // the code is 185 s old, the joiner's waiting session 175 s
  auto joined = laptop.service->join_confirm(session, code.value().code, "");
  auto approved = approving.get();
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(approved.error().pairing, std::optional<std::string>("pair_code_expired"));
  EXPECT_EQ(approved.error().message, "That code timed out. Start again on the other device to get a fresh code.");
  EXPECT_FALSE(approved.error().retryable);
  ASSERT_FALSE(joined.ok());
  EXPECT_TRUE(joined.error().code.starts_with("pair_")) << joined.error().message;
  EXPECT_FALSE(laptop.finished);
  EXPECT_TRUE(desk.admitted.empty());
  EXPECT_EQ(desk.service->code_status(code.value().id), std::nullopt);
}

// A deliver that fails for another reason than the network or the code (no such code, a vault
// write another device won while the joiner was added) reads as the vault's sentence with no
// pairing verdict, not as a lost connection the user would retry in vain; the page gets it so
// through the command.
TEST_F(PairingServiceFixture, ADeliverFailureThatIsNoPairingOutcomeReadsAsTheVaultSentence) {
  const NearbyJoiner joiner = laptop_nearby();
  auto registry = commands::CommandRegistry::build(desk.service->commands(), nullptr);
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  const auto* entry = registry->find("lan_approve_deliver_cmd");
  ASSERT_NE(entry, nullptr);
  const auto deliver_cmd = [&](const std::string& code_id) {
    const std::string args = fmt::format(R"({{"codeId":"{}","hosts":["{}"],"port":{},"pv":{},"name":"Laptop"}})",
                                         code_id, joiner.hosts.front(), joiner.port, *joiner.pv);
    commands::CommandCall call{"lan_approve_deliver_cmd", json::parse(args).value(), "main", std::nullopt};
    return registry->run(*entry, call);
  };
  const auto record = [](const commands::CommandReply& reply) {
    EXPECT_EQ(reply.kind, commands::CommandReply::Kind::kError);
    return json::record_decode<commands::CmdError>(as_bytes(reply.json));
  };

  auto unknown = record(deliver_cmd("no-such-code"));
  ASSERT_TRUE(unknown.ok()) << unknown.error().message();
  EXPECT_EQ(unknown->pairing, std::nullopt) << unknown->message;
  EXPECT_EQ(unknown->detail, "");

  desk.admit_failure = core_error(CoreError::plain(CoreErrorCode::kVaultWriteLost));
  auto code = desk.service->code_create();
  ASSERT_TRUE(code.ok());
  auto approving = std::async(std::launch::async, [&] { return deliver_cmd(code.value().id); });
  ASSERT_TRUE(test::wait_until([&] { return !laptop.service->join_pending().empty(); }, 10s));
  EXPECT_TRUE(laptop.service->join_confirm(laptop.service->join_pending().front().id, code.value().code, "").ok());
  auto lost = record(approving.get());
  ASSERT_TRUE(lost.ok()) << lost.error().message();
  EXPECT_EQ(*lost, (commands::CmdError{ErrorKind::kStorage,
                                       "Another device changed your vault at the same moment, so this change was NOT "
                                       "saved. Wait a few seconds and try again.",
                                       "", false, "lan_approve_deliver_cmd", std::nullopt}));
  EXPECT_FALSE(log->contains("lan pairing: an attempt ended as")) << "only a pairing outcome is said so";
}

// The page leaves the name out, or sends null, for a device it knows only by a typed address: the
// command takes either and the exchange runs (here a wrong code, said as such); the device is then
// named by what it told in the exchange.
TEST_F(PairingServiceFixture, ADeliverCommandTakesANameLeftOutOrNull) {
  const NearbyJoiner joiner = laptop_nearby();
  auto registry = commands::CommandRegistry::build(desk.service->commands(), nullptr);
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  const auto* entry = registry->find("lan_approve_deliver_cmd");
  ASSERT_NE(entry, nullptr);
  const auto deliver_cmd = [&](const std::string& code_id, const std::string& name, const std::string& typed) {
    const std::string args = fmt::format(R"({{"codeId":"{}","hosts":["{}"],"port":{}{}}})", code_id,
                                         joiner.hosts.front(), joiner.port, name);
    commands::CommandCall call{"lan_approve_deliver_cmd", json::parse(args).value(), "main", std::nullopt};
    auto approving = std::async(std::launch::async, [&] { return registry->run(*entry, call); });
    EXPECT_TRUE(test::wait_until([&] { return !laptop.service->join_pending().empty(); }, 10s));
    const auto pending = laptop.service->join_pending();
    (void)laptop.service->join_confirm(pending.empty() ? "" : pending.front().id, typed, "");
    return approving.get();
  };
  auto code = desk.service->code_create();
  ASSERT_TRUE(code.ok());
  const std::string wrong = code.value().code == "00000000" ? "11111111" : "00000000";
  for (const char* name : {R"(,"name":"Laptop")", "", R"(,"name":null)"}) {
    const auto reply = deliver_cmd(code.value().id, name, wrong);
    ASSERT_EQ(reply.kind, commands::CommandReply::Kind::kError) << name << " " << reply.json;
    auto record = json::record_decode<commands::CmdError>(as_bytes(reply.json));
    ASSERT_TRUE(record.ok()) << name << " " << reply.json;
    EXPECT_EQ(record->pairing, std::optional<std::string>("pair_wrong_code")) << name << " " << reply.json;
  }
  const auto paired = deliver_cmd(code.value().id, "", code.value().code);
  ASSERT_EQ(paired.kind, commands::CommandReply::Kind::kResult) << paired.json;
  EXPECT_EQ(paired.json, R"("Laptop")");
  EXPECT_TRUE(log->contains("pair: dialing joiner the new device at 127.0.0.1:"));
}

// A dial that reached nobody says so at once, as an address that did not answer (nothing was ever
// connected, so nothing was lost), and offers no code field; a code typed for an attempt that is
// gone reads as an expired one.
TEST_F(PairingServiceFixture, ADialThatReachedNobodySaysTheAddressDidNotAnswer) {
  auto refusing = platform::linux_tcp_network().listen_dual_stack(0);
  ASSERT_TRUE(refusing.ok());
  const std::uint16_t port = (*refusing)->port();
  refusing->reset();  // nothing listens there now
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "by address" : "a found device");
    auto dial = typed ? laptop.service->join_dial_address("127.0.0.1:" + std::to_string(port))
                      : laptop.service->join_dial({"127.0.0.1"}, port, std::nullopt);
    ASSERT_FALSE(dial.ok());
    EXPECT_EQ(dial.error().message,
              "The other device did not answer at that address. Check the address shown on it and that Kestralon is "
              "open there.");
    EXPECT_EQ(dial.error().kind, ErrorKind::kNetwork);
  }
  const auto answer = laptop.service->join_confirm("dial-1", "12345678", "");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "pair_code_expired") << answer.error().message;
  // The approver's side of a failed delivery says how it ended.
  auto code = desk.service->code_create();
  ASSERT_TRUE(code.ok());
  const auto approved = desk.service->approve_deliver(NearbyJoiner{{"127.0.0.1"}, port, "Laptop", 9}, code.value().id);
  ASSERT_FALSE(approved.ok());
  EXPECT_EQ(approved.error().pairing, std::optional<std::string>("pair_connection_lost")) << approved.error().message;
  EXPECT_TRUE(log->contains("lan pairing: an attempt ended as pair_connection_lost"));
}

TEST_F(PairingServiceFixture, JoinerDialsAndRejects) {
  EXPECT_EQ(laptop.service->join_dial({"not-an-ip"}, 41000, std::nullopt).error().message,
            "That device has no address this computer can dial.");
  EXPECT_EQ(laptop.service->join_dial_address("").error().message, "Type the address shown on the other computer.");
  EXPECT_EQ(laptop.service->join_dial_address("192.168.1.20").error().message,
            "That is not an address and port, like 192.168.1.20:51000.");
  ASSERT_TRUE(laptop.service->join_start().ok());
  EXPECT_EQ(mdns->registrations(), 1u);
  laptop.service->join_reject("");
  EXPECT_EQ(mdns->registrations(), 0u) << "a reject ends the announcement";
  EXPECT_TRUE(laptop.service->join_pending().empty());
}

// The join screen's browse runs on the labelled "setup-browser" thread under the guard; once its
// responder ends it (a daemon that restarted), the screen's next look starts a fresh one, which
// finds a device that came after.
TEST_F(PairingServiceFixture, ADeadBrowseOfDevicesSetUpIsStartedAfreshUnderTheGuard) {
  auto desk_mesh = mdns->responder("desk", {"192.168.1.4"})
                       ->register_service({"_kestralon._tcp", "Desk", 41952, {{"id", desk.mesh_id}, {"name", "Desk"}}});
  ASSERT_TRUE(desk_mesh.ok());
  std::mutex m;
  std::vector<std::string> guarded;
  Device tablet{"Tablet", "5e6f7a8b"};
  tablet.folder = dir.path() / "tablet";
  tablet.context.guard = [&](std::string_view label, const std::function<void()>& body) {
    {
      std::lock_guard l(m);
      guarded.emplace_back(label);
    }
    body();
  };
  tablet.start(mdns, clock, std::nullopt);
  const auto lists = [&](const std::string& id) {
    auto rows = tablet.service->join_found();
    if (!rows.ok()) return false;
    for (const auto& r : rows.value())
      if (r.id == id) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_until([&] { return lists(desk.mesh_id); }, 10s));
  {
    std::lock_guard l(m);
    EXPECT_EQ(std::count(guarded.begin(), guarded.end(), "setup-browser"), 1);
  }

  mdns->fail_browses();
  auto phone_mesh =
      mdns->responder("phone", {"192.168.1.9"})
          ->register_service({"_kestralon._tcp", "Phone", 41952, {{"id", "7c7c7c7c"}, {"name", "Phone"}}});
  ASSERT_TRUE(phone_mesh.ok());
  EXPECT_TRUE(test::wait_until([&] { return lists("7c7c7c7c") && lists(desk.mesh_id); }, 10s)) << log->lines().size();
  EXPECT_TRUE(log->contains("setup browse died; starting a fresh one"));
  {
    std::lock_guard l(m);
    EXPECT_EQ(std::count(guarded.begin(), guarded.end(), "setup-browser"), 2);
  }
  tablet.service->stop();
}

TEST_F(PairingServiceFixture, TheJoinScreenListsDevicesSetUpNearbyAndSaysOnceWhenItCannotLook) {
  auto mesh = mdns->responder("desk", {"192.168.1.4"})
                  ->register_service({"_kestralon._tcp", "Desk", 41952, {{"id", desk.mesh_id}, {"name", "Desk"}}});
  ASSERT_TRUE(mesh.ok());
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto rows = laptop.service->join_found();
        return rows.ok() && rows.value().size() == 1 && rows.value()[0].id == desk.mesh_id &&
               rows.value()[0].port == 41952;
      },
      10s));
  // Found once, said once: the screen's later polls add no line.
  for (int poll = 0; poll < 3; ++poll) ASSERT_TRUE(laptop.service->join_found().ok());
  std::size_t found = 0;
  for (const auto& line : log->lines())
    found += line == "pair: found existing device Desk (" + desk.mesh_id + ") at 192.168.1.4";
  EXPECT_EQ(found, 1u);

  Device tablet{"Tablet", "5e6f7a8b"};
  tablet.folder = dir.path() / "tablet";
  tablet.start(nullptr, clock, std::nullopt);
  const auto said = [&] {
    std::size_t n = 0;
    for (const auto& line : log->lines()) n += line.find("devices already set up are not listed") != std::string::npos;
    return n;
  };
  for (int poll = 0; poll < 3; ++poll) {
    auto rows = tablet.service->join_found();
    ASSERT_TRUE(rows.ok()) << "no responder is no failure of the screen's poll";
    EXPECT_TRUE(rows.value().empty());
  }
  EXPECT_EQ(said(), 1u);
  EXPECT_TRUE(log->contains("Daemon not running"));
  tablet.service->join_reject("");  // the screen is left; the next one, in the same outage, says nothing more
  EXPECT_TRUE(tablet.service->join_found().ok());
  EXPECT_TRUE(tablet.service->join_found().ok());
  EXPECT_EQ(said(), 1u);
  tablet.service->stop();
}

// The approver's watch, one pass at a time (its own thread would wait an hour): the pairing browse
// runs while the engine syncs over the LAN or the screen is open, what it hears is relayed and
// announced once, and the sightings other members relayed are listed as "via" rows.
TEST_F(PairingServiceFixture, TheWatchKeepsTheBrowseWhileNeededRelaysAnnouncesAndListsRelayedJoiners) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  PairWatchFacts facts{false, hub.mesh_id};
  std::vector<kst::mesh::JoinerSeen> relayed;
  std::vector<std::string> notices;
  auto sightings = std::make_shared<RelayedSightings>(clock);
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = std::chrono::hours(1);
    p.watch_facts = [&] { return facts; };
    p.relay_sighting = [&](const kst::mesh::JoinerSeen& seen) -> std::optional<std::size_t> {
      relayed.push_back(seen);
      return 1;
    };
    p.notify = [&](std::string_view, std::string_view body) { notices.emplace_back(body); };
    p.sightings = sightings;
    p.member_name = [](std::string_view id) { return id == "0a1b2c3d" ? std::string("Desk") : std::string(id); };
  };
  hub.start(mdns, clock, vault);
  ASSERT_TRUE(laptop.service->join_start().ok());

  // Nothing needs the browse (no engine, screen closed): the pass starts none.
  hub.service->watch_pass();
  EXPECT_EQ(mdns->browsers(), 0u);
  EXPECT_TRUE(hub.service->browse_poll().empty());

  // An engine syncing over the LAN: the browse runs, the joiner is relayed and announced once.
  facts.engine_lan = true;
  hub.service->watch_pass();
  EXPECT_EQ(mdns->browsers(), 1u);
  ASSERT_TRUE(test::wait_until(
      [&] {
        hub.service->watch_pass();
        return !relayed.empty();
      },
      10s));
  EXPECT_EQ(relayed[0].name, "Laptop");
  EXPECT_EQ(relayed[0].seen_by, hub.mesh_id);
  EXPECT_EQ(relayed[0].fingerprint, device_fingerprint_compact(laptop.keys.public_key));
  hub.service->watch_pass();
  EXPECT_EQ(notices, std::vector<std::string>{"Laptop is asking to be added. Open Kestralon to show it a code."});
  EXPECT_EQ(relayed.size(), 1u) << "the same joiner again within 10 s is not relayed again";

  // The screen opens and closes while the engine still syncs: the browse stays for the banner.
  ASSERT_TRUE(hub.service->browse_start().ok());
  hub.service->browse_stop();
  EXPECT_EQ(hub.service->browse_poll().size(), 1u);
  EXPECT_EQ(mdns->browsers(), 1u) << "one pairing browse at a time";

  // A sighting a member relayed is a "via" row; the same joiner heard here shows once, as found.
  sightings->record({"Phone", "77aa88bb", {"192.168.1.30"}, 43000, 6, "0a1b2c3d", 0});
  sightings->record(
      {"Laptop", device_fingerprint_compact(laptop.keys.public_key), {"192.168.1.31"}, 1, 6, "0a1b2c3d", 0});
  auto rows = hub.service->browse_poll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source, JoinerSource::kFound);
  EXPECT_EQ(rows[1].source, JoinerSource::kVia);
  EXPECT_EQ(rows[1].via, std::optional<std::string>("Desk"));

  // Sync paused (or LAN sync off, or the engine stopped): the next pass ends the browse.
  facts.engine_lan = false;
  hub.service->watch_pass();
  EXPECT_EQ(mdns->browsers(), 0u);
  rows = hub.service->browse_poll();
  ASSERT_EQ(rows.size(), 2u) << "only the relayed rows are left";
  EXPECT_EQ(rows[0].source, JoinerSource::kVia);
  hub.service->stop();
}

// The request card and the waiting list are watched by the page through one bell: each source
// that moves them rings it (the screen, the browse's events, a member's sighting, a request gone).
TEST_F(PairingServiceFixture, EverySourceOfTheWaitingListRingsThePagesBell) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  auto sightings = std::make_shared<RelayedSightings>(clock);
  hub.adjust = [&](PairingServiceParts& p) { p.sightings = sightings; };
  hub.start(mdns, clock, vault);
  const std::shared_ptr<ChangeBell> bell = hub.service->page_changes();
  std::uint64_t rung = bell->load();
  const auto rang = [&] { return std::exchange(rung, bell->load()) != bell->load(); };

  ASSERT_TRUE(laptop.service->join_start().ok());
  ASSERT_TRUE(hub.service->browse_start().ok());
  EXPECT_TRUE(rang()) << "the screen opened";
  ASSERT_TRUE(test::wait_until([&] { return !hub.service->browse_poll().empty(); }, 10s));
  EXPECT_TRUE(rang()) << "the browse heard the joiner";
  sightings->record({"Phone", "77aa88bb", {"192.168.1.30"}, 43000, 6, "0a1b2c3d", 0});
  EXPECT_TRUE(rang()) << "a member relayed a sighting";
  hub.service->request_dismiss("req-none");
  EXPECT_FALSE(rang()) << "nothing left";
  hub.service->browse_stop();
  EXPECT_TRUE(rang()) << "the screen closed";
  hub.service->stop();
}

// On its own thread, the watch with nothing to look after (no request parked, and no browse
// needed or one that hears no joiner) sleeps until a fact may have changed, the screen opens or
// closes, the browse hears a joiner, or the stop: each brings the browse up, takes it down or
// relays the joiner within a pass.
TEST_F(PairingServiceFixture, OnItsThreadTheWatchSleepsUntilAFactTheScreenTheBrowseOrTheStop) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  std::atomic<bool> engine_lan{false};
  auto changes = std::make_shared<ChangeBell>();
  std::mutex m;
  std::condition_variable cv;
  int sleeps = 0;
  std::vector<std::string> relayed;
  const auto sleeps_reach = [&](int n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return sleeps >= n; });
  };
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = 1ms;
    p.watch_facts = [&] { return PairWatchFacts{engine_lan.load(), hub.mesh_id}; };
    p.watch_changes = changes;
    p.watch_sleeping = [&] {
      {
        std::lock_guard g(m);
        ++sleeps;
      }
      cv.notify_all();
    };
    p.relay_sighting = [&](const kst::mesh::JoinerSeen& seen) -> std::optional<std::size_t> {
      std::lock_guard g(m);
      relayed.push_back(seen.name);
      return 1;
    };
  };
  hub.start(mdns, clock, vault);
  ASSERT_TRUE(sleeps_reach(1));
  const std::size_t before = mdns->browsers();  // the fixture's devices browse nothing either

  engine_lan = true;
  changes->ring();
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == before + 1; }, 10s));
  ASSERT_TRUE(sleeps_reach(2)) << "a browse that hears no joiner is nothing to look after";
  ASSERT_TRUE(laptop.service->join_start().ok());
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::lock_guard g(m);
        return !relayed.empty();
      },
      10s));
  laptop.service->join_reject("");  // the joiner leaves: the browse hears no one again
  const int heard = [&] {
    std::lock_guard g(m);
    return sleeps;
  }();
  ASSERT_TRUE(sleeps_reach(heard + 1));
  engine_lan = false;
  changes->ring();
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == before; }, 10s));

  hub.service->requests().set_browse_wanted(true);
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == before + 1; }, 10s));
  hub.service->requests().set_browse_wanted(false);
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == before; }, 10s));
  hub.service->stop();
}

// Left to the start, the watch's bell is rung by the settings it reads: switching LAN sync on
// wakes a sleeping watch, whose next pass brings the browse up.
TEST_F(PairingServiceFixture, ASettingTheWatchReadsWakesItFromItsSleep) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  auto folders = platform::make_memory_known_folders({.config = dir / "hub-config", .data = dir / "hub-data"});
  settings::AppConfig off;
  off.lan_enabled = false;
  auto store = std::make_shared<settings::SettingsStore>(*folders, off);
  hub.context.settings = store;
  std::atomic<int> sleeps{0};
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = 1ms;
    p.watch_facts = [&] { return PairWatchFacts{store->snapshot()->lan_enabled, hub.mesh_id}; };
    p.watch_sleeping = [&] { ++sleeps; };
  };
  hub.start(mdns, clock, vault);
  ASSERT_TRUE(test::wait_until([&] { return sleeps.load() == 1; }, 10s));
  const std::size_t before = mdns->browsers();
  ASSERT_TRUE(store->change([](settings::AppConfig& c) { c.lan_enabled = true; }).ok());
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == before + 1; }, 10s));
  hub.service->stop();
}

// Without avahi-daemon the watch's browse cannot start: that is said once, and tried again after
// a pause that grows to two minutes, not at every 2-second pass; once the daemon runs, a try
// within that pause starts the browse.
TEST_F(PairingServiceFixture, AMissingResponderIsSaidOnceAndTriedAgainWithAGrowingPause) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  int asked = 0;
  bool daemon = false;
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = std::chrono::hours(1);
    p.watch_facts = [&] { return PairWatchFacts{true, hub.mesh_id}; };
    p.mdns = [&]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      ++asked;
      if (!daemon) return Error("multicast DNS responder: Daemon not running");
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder("Hub", {"127.0.0.1"}));
    };
  };
  hub.start(mdns, clock, vault);
  const auto said = [&] {
    std::size_t n = 0;
    for (const auto& line : log->lines())
      if (line.find("pair: the pairing browse could not start") != std::string::npos) ++n;
    return n;
  };
  // Ten minutes of passes: tries at 0, 2, 6, 14, 30, 62, 126, 246, 366, 486 s.
  for (int pass = 0; pass < 300; ++pass) {
    hub.service->watch_pass();
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(asked, 10);
  EXPECT_EQ(said(), 1u);
  EXPECT_EQ(mdns->browsers(), 0u);

  daemon = true;
  for (int pass = 0; pass < 60 && mdns->browsers() == 0; ++pass) {
    hub.service->watch_pass();
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(mdns->browsers(), 1u) << "a try within two minutes starts the browse";
  EXPECT_TRUE(log->contains("pair: the pairing browse started"));
  hub.service->stop();
}

// Between those tries the watch sleeps (until the next try or a change) instead of passing every
// period: a computer without the daemon is not woken every 2 s for nothing.
TEST_F(PairingServiceFixture, WithoutAResponderTheWatchSleepsUntilItsNextTry) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  std::atomic<int> asked{0}, sleeps{0};
  auto changes = std::make_shared<ChangeBell>();
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = 1ms;
    p.watch_facts = [&] { return PairWatchFacts{true, hub.mesh_id}; };
    p.watch_changes = changes;
    p.watch_sleeping = [&] { ++sleeps; };
    p.mdns = [&]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      ++asked;
      return Error("multicast DNS responder: Daemon not running");
    };
  };
  hub.start(mdns, clock, vault);
  ASSERT_TRUE(test::wait_until([&] { return sleeps.load() >= 1; }, 10s)) << "the watch kept passing";
  const int tried = asked.load();
  changes->ring();  // woken, the watch finds the try not due yet and sleeps again
  ASSERT_TRUE(test::wait_until([&] { return sleeps.load() >= 2; }, 10s));
  EXPECT_EQ(asked.load(), tried);
  hub.service->stop();
}

// Where the responder's appearance can be awaited, the watch sleeps with no next try at all, and
// the daemon's arrival starts the browse at once (the clock stands still here: no try came due).
TEST_F(PairingServiceFixture, WithoutAResponderTheWatchWaitsForItToAppear) {
  Device hub{"Hub", "11223344"};
  hub.folder = dir.path() / "hub";
  std::atomic<int> asked{0}, sleeps{0}, awaits{0};
  std::atomic<bool> daemon{false};
  std::mutex m;
  std::function<void()> appeared;
  hub.adjust = [&](PairingServiceParts& p) {
    p.watch_period = 1ms;
    p.watch_facts = [&] { return PairWatchFacts{true, hub.mesh_id}; };
    p.watch_sleeping = [&] { ++sleeps; };
    p.mdns = [&]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      ++asked;
      if (!daemon) return Error("multicast DNS responder: Daemon not running");
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder("Hub", {"127.0.0.1"}));
    };
    p.mdns_await = [&](std::function<void()> told) -> Result<std::unique_ptr<platform::MdnsHandle>> {
      ++awaits;
      std::lock_guard l(m);
      appeared = std::move(told);
      return std::unique_ptr<platform::MdnsHandle>(std::make_unique<platform::MdnsHandle>());
    };
  };
  hub.start(mdns, clock, vault);
  ASSERT_TRUE(test::wait_until([&] { return sleeps.load() >= 1; }, 10s)) << "the watch kept passing";
  EXPECT_EQ(awaits.load(), 1);
  EXPECT_EQ(asked.load(), 1);
  daemon = true;
  {
    std::lock_guard l(m);
    ASSERT_TRUE(appeared);
    appeared();
  }
  EXPECT_TRUE(test::wait_until([&] { return mdns->browsers() == 1; }, 10s)) << "the appearance started no browse";
  EXPECT_EQ(asked.load(), 2);
  EXPECT_TRUE(log->contains("pair: the pairing browse started"));
  hub.service->stop();
}

TEST_F(PairingServiceFixture, AWaitingAnnouncementRunsOnceUnderARandomNameAndEndsOnceTheDeviceIsSetUp) {
  Device fresh{"Fresh", ""};
  fresh.folder = dir.path() / "fresh";
  Guarded<std::optional<SetupWaitingAnnouncement>> slot;
  bool set_up = false;
  fresh.adjust = [&](PairingServiceParts& p) {
    p.setup_waiting = &slot;
    p.set_up = [&] { return set_up; };
  };
  fresh.start(mdns, clock, std::nullopt);
  const std::size_t before = mdns->registrations();
  ASSERT_TRUE(fresh.service->waiting_start().ok());
  ASSERT_TRUE(fresh.service->waiting_start().ok());
  EXPECT_EQ(mdns->registrations(), before + 1) << "a second start keeps the one announcement";
  std::string name;
  if (auto l = slot.lock(); *l) name = (*l)->full_name;
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\._kestralon-setup\\._tcp\\.local"))) << name;

  set_up = true;
  ASSERT_TRUE(fresh.service->waiting_start().ok());
  EXPECT_EQ(mdns->registrations(), before) << "a device set up meanwhile announces nothing";
  EXPECT_FALSE(*slot.lock());
  fresh.service->stop();
}

// Without avahi-daemon the waiting screen still waits (the other device dials the address it
// shows): no failure for the page to log at each visit, and one line in the log.
TEST_F(PairingServiceFixture, WithoutAResponderTheWaitingScreenStillWaitsAndSaysSoOnce) {
  Device fresh{"Fresh", ""};
  fresh.folder = dir.path() / "fresh";
  Guarded<std::optional<SetupWaitingAnnouncement>> slot;
  fresh.adjust = [&](PairingServiceParts& p) { p.setup_waiting = &slot; };
  fresh.start(nullptr, clock, std::nullopt);
  for (int visit = 0; visit < 3; ++visit) {
    const auto started = fresh.service->waiting_start();
    EXPECT_TRUE(started.ok()) << started.error().message;
  }
  EXPECT_FALSE(*slot.lock());
  std::size_t said = 0;
  for (const auto& line : log->lines())
    if (line.find("pair: this computer is not announced as waiting for set-up") != std::string::npos) ++said;
  EXPECT_EQ(said, 1u);
  fresh.service->stop();
}

// Without avahi-daemon every pairing path meets the missing responder at set-up (the waiting
// screen's announcement, the join screen's browse, a join's start, the approver's browse): the
// log says so once an outage, and again once a responder answered and went away.
TEST_F(PairingServiceFixture, AMissingResponderIsSaidOnceAcrossThePairingPaths) {
  Device fresh{"Fresh", ""};
  fresh.folder = dir.path() / "fresh";
  Guarded<std::optional<SetupWaitingAnnouncement>> slot;
  bool daemon = false;
  fresh.adjust = [&](PairingServiceParts& p) {
    p.setup_waiting = &slot;
    p.watch_period = std::chrono::hours(1);
    p.watch_facts = [&] { return PairWatchFacts{true, fresh.mesh_id}; };
    p.mdns = [&]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      if (!daemon) return Error("avahi-daemon is not running");
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder("Fresh", {"127.0.0.1"}));
    };
  };
  fresh.start(mdns, clock, std::nullopt);
  const auto said = [&] {
    std::size_t n = 0;
    for (const auto& line : log->lines())
      if (line.find("avahi-daemon is not running") != std::string::npos) ++n;
    return n;
  };
  const auto every_path = [&] {
    EXPECT_TRUE(fresh.service->waiting_start().ok());
    (void)fresh.service->join_found();
    (void)fresh.service->join_start();
    fresh.service->join_reject("");
    (void)fresh.service->watch_pass();
  };
  for (int visit = 0; visit < 3; ++visit) every_path();
  EXPECT_EQ(said(), 1u);

  daemon = true;
  (void)fresh.service->join_start();
  fresh.service->join_reject("");
  daemon = false;
  every_path();
  EXPECT_EQ(said(), 2u) << "a new outage is said once more";
  fresh.service->stop();
}

TEST(PairDialAddress, TypedForms) {
  const struct {
    const char* text;
    std::optional<platform::TcpAddress> want;
  } cases[] = {
      {"192.168.1.20:51000", platform::TcpAddress{"192.168.1.20", 51000}},
      {" [fe80::1]:41000 ", platform::TcpAddress{"fe80::1", 41000}},
      {"192.168.1.20:0", std::nullopt},
      {"desk.local:41000", std::nullopt},
      {"fe80::1:41000", std::nullopt},
      {"192.168.1.20:70000", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_dial_address(c.text);
    EXPECT_EQ(got.ok(), c.want.has_value()) << c.text;
    if (got.ok() && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

TEST(PairWaitingList, OneRowPerJoinerAskedFirst) {
  EXPECT_EQ(pair_fingerprint_key_text("AB-12 cd"), "ab12cd");
  NearbyJoiner asked{{"192.168.1.7"}, 0, "Laptop", 7, JoinerSource::kAsked, "req-1", "AB12 CD", std::nullopt};
  NearbyJoiner found{{"192.168.1.7"}, 41000, "Laptop", 7, JoinerSource::kFound, std::nullopt, "ab12cd", std::nullopt};
  NearbyJoiner bare{{"192.168.1.7", "fe80::2"}, 41000,        "Phone",      3,
                    JoinerSource::kFound,       std::nullopt, std::nullopt, std::nullopt};
  NearbyJoiner via = bare;
  via.source = JoinerSource::kVia;
  via.via = "Office";
  EXPECT_EQ(pair_host_key(bare), "addr:192.168.1.7,fe80::2:41000");
  const auto merged = waiting_list_merge({asked}, {found, bare}, {via});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].source, JoinerSource::kAsked);
  EXPECT_EQ(merged[1].name, "Phone");
}

}  // namespace
}  // namespace kst::desktop::pairing

namespace kst::desktop::pairing {
namespace {

class UnreadableInterfaces final : public platform::NetworkInterfaces {
 public:
  Result<std::vector<platform::UnicastAddress>> unicast_addresses() const override { return Error("getifaddrs: no"); }
};

// A container bridge, a VM switch and a VPN listed before the LAN interface: the join screen
// shows the LAN addresses first, the VPN one after them, and never the virtual ones; the
// advertising line counts what the screen shows.
TEST_F(PairingServiceFixture, TheJoinScreenShowsTheLanAddressesBeforeAnyOther) {
  const platform::MemoryNetworkInterfaces interfaces({
      {"lo", "127.0.0.1"},
      {"docker0", "172.17.0.1"},
      {"virbr0", "192.168.122.1"},
      {"br-5e1f0c2a", "172.18.0.1"},
      {"veth0a1b2c", "172.18.0.5"},
      {"wg0", "10.8.0.2"},
      {"eth0", "fe80::1"},
      {"eth0", "2001:db8::20"},
      {"eth0", "192.168.1.20"},
      {"eth0", "fd00::20"},
  });
  Device spare{"Spare", "77aa88bb"};
  spare.folder = dir.path() / "spare";
  spare.adjust = [&](PairingServiceParts& p) { p.interfaces = &interfaces; };
  spare.start(mdns, clock, std::nullopt);
  ASSERT_TRUE(spare.service->join_start().ok());
  EXPECT_EQ(spare.service->join_address().hosts,
            (std::vector<std::string>{"192.168.1.20", "fd00::20", "2001:db8::20", "10.8.0.2"}));
  const std::string counted = "port " + std::to_string(spare.service->join_address().port) + " addrs 4";
  const auto entries = log->entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const MemoryLogSink::Entry& e) {
    return e.text.starts_with("pair: advertising ") && e.text.ends_with(counted);
  })) << counted;
  spare.service->stop();

  // An interface list that cannot be read shows no address.
  const UnreadableInterfaces unreadable;
  EXPECT_TRUE(lan_preferred_address(unreadable).empty());
  const platform::MemoryNetworkInterfaces only_local({{"lo", "127.0.0.1"}, {"docker0", "172.17.0.1"}});
  const auto local = lan_preferred_address(only_local);
  ASSERT_EQ(local.size(), 2u);
  EXPECT_FALSE(local[0].preferred || local[1].preferred);
}

// A computer that hears nobody over multicast DNS is told so once its join screen has looked for
// 15 s: never before, never once another device was heard, never without a screen looking; and
// without any responder at once. The warning line is written once however often the page asks.
TEST_F(PairingServiceFixture, TheJoinScreenIsToldWhenNoDeviceCanBeHeard) {
  const auto warned = [&] {
    std::size_t n = 0;
    for (const auto& line : log->lines()) n += line == "pair: no discovery packets received in 15 s";
    return n;
  };
  ASSERT_TRUE(laptop.service->join_start().ok());
  clock.advance(20s);
  EXPECT_FALSE(laptop.service->join_address().no_discovery) << "no screen has looked yet";
  ASSERT_TRUE(laptop.service->join_found().ok());  // the screen's first look; its own announcement is no traffic
  clock.advance(14s);
  EXPECT_FALSE(laptop.service->join_address().no_discovery) << "14 s";
  clock.advance(1s);
  for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(laptop.service->join_address().no_discovery) << "15 s";
  EXPECT_EQ(warned(), 1u);
  // Another device's announcement arrives: discovery works here after all.
  ASSERT_TRUE(desk.service->join_start().ok());
  EXPECT_FALSE(laptop.service->join_address().no_discovery);
  laptop.service->join_reject("");
  EXPECT_FALSE(laptop.service->join_address().no_discovery) << "the screen was left";

  // No responder at all: nothing can be heard, so the screen is told at once (the browse's own
  // line said why), with no line of its own.
  Device tablet{"Tablet", "5e6f7a8b"};
  tablet.folder = dir.path() / "tablet";
  tablet.start(nullptr, clock, std::nullopt);
  ASSERT_TRUE(tablet.service->join_found().ok());
  EXPECT_TRUE(tablet.service->join_address().no_discovery);
  clock.advance(15s);
  EXPECT_TRUE(tablet.service->join_address().no_discovery);
  EXPECT_EQ(warned(), 1u);
  tablet.service->stop();
}

// The page's confirm call is rejected with the {code, message, retryable} payload, not the error
// record, and writes no error line of the command layer. An id that names no waiting session (an
// invite swept or turned away, a dial a newer one replaced) can take no code: it reads as an
// expired code, and the announcement ends.
TEST_F(PairingServiceFixture, AConfirmForNoWaitingSessionIsAnExpiredCodeAndEndsTheAnnouncement) {
  ASSERT_TRUE(laptop.service->join_start().ok());
  ASSERT_EQ(mdns->registrations(), 1u);
  auto registry = commands::CommandRegistry::build(laptop.service->commands(), nullptr);
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  const auto* entry = registry->find("lan_join_confirm_cmd");
  ASSERT_NE(entry, nullptr);
  commands::CommandCall call{"lan_join_confirm_cmd",
                             json::parse(R"({"id":"gone","code":"12345678","folder":null})").value(), "main",
                             std::nullopt};
  const auto reply = registry->run(*entry, call);
  EXPECT_EQ(reply.kind, commands::CommandReply::Kind::kRejected);
  EXPECT_EQ(reply.json,
            R"({"code":"pair_code_expired","message":"That code timed out. Start again on the other device to get a )"
            R"(fresh code.","retryable":false})");
  EXPECT_EQ(mdns->registrations(), 0u) << "a dead code ends the announcement";
  EXPECT_FALSE(log->contains("error: lan_join_confirm_cmd")) << "the confirm writes only its own lines";
  EXPECT_TRUE(log->contains("lan join: the pairing attempt ended as pair_code_expired"));
}

}  // namespace
}  // namespace kst::desktop::pairing
