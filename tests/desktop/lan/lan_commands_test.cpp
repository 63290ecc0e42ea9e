/*
 * Runs the LAN commands against a fake mesh and checks what they leave behind: the answer, the
 * saved settings, the membership journal, the peer book, the log and the events sent to the mesh.
 * The fixture joins all of these in one command context. In most tests no worker reads the mesh's
 * channel, so events stay there until sent() drains them, and an expectation on sent() covers just
 * what was sent since the last drain. One test starts a real mesh worker with scripted jobs, to
 * show that pairing asks the mesh before it reads the journal.
 */
#include "desktop/lan/lan_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/lan/mesh_worker.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/lan/lan_pairing_trust.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/name_resolver_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::lan {
namespace {

namespace km = kst::mesh;
// Eight lowercase hex digits each, the form set_peer_trust insists on.
const std::string kSelfId = "5e1f0000", kDeskId = "0a000000", kLaptopId = "0b000000";

// A running mesh as the commands see it: its node's channel holds what they sent. Its members carry
// no `override`, so it also builds against a LanRuntime that has gained the discovery answer; it
// answers that multicast DNS is missing, which none of these commands needs.
class FakeMeshRuntime final : public sync::LanRuntime, public MeshCommandTarget {
 public:
  explicit FakeMeshRuntime(const Clock& clock)
      : node_(km::mesh_node_new(std::make_shared<km::MeshState>(clock, nullptr, kSelfId), {})) {}
  // Typed addresses without a port are dialled on this one, which is where the 41952 in the
  // expected answers comes from.
  std::uint16_t port() const { return 41952; }
  std::vector<commands::PeerView> peer_status_list() {
    // Counts how often the list is really built, so a test can tell a kept list from a fresh one.
    ++made;
    return rows;
  }
  void publish_mode(const sync::ModeEvent&) {}
  bool discovery_available() const { return false; }
  void publish_clip(std::string, Bytes) {}
  void publish_marker(const km::MarkerEvent&) {}
  void seed_markers(std::vector<km::MarkerEvent>) {}
  void publish_markers(std::vector<km::MarkerEvent>) {}
  void request_sync() {}
  void fetch_clip_copy(std::string, std::function<void(std::optional<Bytes>)>) {}  // no peer has a copy
  void shutdown() {}
  km::MeshNode& mesh_node() { return *node_; }
  // Stands for the mesh's own count of peer changes; a test moves it by hand to make a kept peer
  // list stale.
  std::uint64_t peer_changes() const { return changes; }

  // The kinds of the events sent so far (read up to an end mark sent after them), and the last
  // dialled address.
  std::vector<std::size_t> sent() {
    static constexpr const char* kEnd = "the end of the events";
    std::vector<std::size_t> kinds;
    // If the channel refuses the mark, the answer is an empty list and nothing is read.
    if (!node_->channel->send(km::PublishClip{kEnd, {}})) return kinds;
    while (auto e = node_->channel->receive()) {
      // The mark is told from a real clip by its name and is not counted among the kinds.
      if (const auto* clip = std::get_if<km::PublishClip>(&*e); clip && clip->name == kEnd) break;
      // Addresses pile up over several calls, since draining does not clear the list; a test that
      // needs a fresh start clears it itself. Until sent() has run, a dial does not show here.
      if (auto* dial = std::get_if<km::AddPeerAddress>(&*e)) dialled.push_back(km::socket_address_text(dial->addr));
      // The kind is the event's position in its variant, so the numbers the tests expect (1 for a
      // dialled address, 3 for a sync, 9 for a membership change) shift if an alternative is
      // inserted before them.
      kinds.push_back(e->index());
    }
    return kinds;
  }

  std::vector<commands::PeerView> rows;
  int made = 0;
  std::uint64_t changes = 0;
  std::vector<std::string> dialled;

 private:
  std::shared_ptr<km::MeshNode> node_;
};

// Members are built in the order they are declared, and later ones lean on earlier ones: folders
// needs tmp, store needs folders, book needs tmp and clock, and mesh needs clock. Keep that order
// when adding one.
struct LanCommandsFixture : ::testing::Test {
  test::TempDir tmp;
  ManualClock clock{1'765'000'000'000};
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  settings::SettingsStore store{*folders, [] {
                                  settings::AppConfig c;
                                  c.device_id = kSelfId;
                                  // Desk starts out trusted but without a key, so trusting it
                                  // again needs no proof from a session.
                                  c.trusted_devices = {{kDeskId, "Desk", std::nullopt}};
                                  return c;
                                }()};
  mesh::ReadmitSlot readmit;
  peerbook::PeerCache book{tmp / "config" / "peers.json", clock};
  platform::MemoryNameResolver resolver;
  std::shared_ptr<FakeMeshRuntime> mesh = std::make_shared<FakeMeshRuntime>(clock);
  bool mesh_runs = true;
  int polls = 0;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  // Swaps in the memory sink while the fixture is being built, so log has to be declared above it;
  // the destructor puts the old sink back.
  std::shared_ptr<LogSink> previous_log = set_log_sink(log);
  LanCommandContext ctx;

  LanCommandsFixture() {
    ctx.settings = &store;
    ctx.folders = folders.get();
    ctx.membership = std::make_shared<mesh::MembershipHandle>();
    ctx.readmit = &readmit;
    ctx.peer_book = &book;
    ctx.resolver = &resolver;
    ctx.clock = &clock;
    // The flag is read at each call, so a test can stop and restart the mesh halfway; a stopped
    // mesh is a null runtime.
    ctx.runtime = [this]() -> std::shared_ptr<sync::LanRuntime> { return mesh_runs ? mesh : nullptr; };
    ctx.poll_now = [this] { ++polls; };
  }

  ~LanCommandsFixture() override { set_log_sink(previous_log); }
  // Opens the journal through the context's own membership handle, so a pointer taken early in a
  // test also shows what later commands change. It is null where no journal can be opened, as with
  // an empty device id.
  std::shared_ptr<km::MembershipJournal> journal() {
    return mesh::membership_journal_open(*ctx.membership, *folders, store.copy());
  }
  // Folds success and failure into one string, so a single comparison covers both and a mismatch
  // prints the actual message.
  static std::string failure(const commands::CmdStatus& r) { return r.ok() ? "ok" : r.error().message; }
};

TEST_F(LanCommandsFixture, ManualPeerExamples) {
  resolver.set("desk.local", {"192.168.1.30", "fd00::30"});
  // A name that resolves to no address gets the same answer as an unknown name.
  resolver.set("empty.local", {});
  struct Case {
    const char* typed;
    const char* answer;  // the dialled address, or the failure's text
  };
  // Blanks around the text are dropped, a bare IPv6 address is taken whole rather than split at
  // its last colon, and brackets are what let it carry a port. Text with several colons that is no
  // IPv6 address, such as a:b:c, is refused as malformed and not looked up as a name.
  const Case cases[] = {
      {"  192.168.1.20 \t", "192.168.1.20:41952"},
      {"192.168.1.20:5000", "192.168.1.20:5000"},
      {"fe80::1", "[fe80::1]:41952"},
      {"[fe80::1]", "[fe80::1]:41952"},
      {"[fd00::2]:5000", "[fd00::2]:5000"},
      {"desk.local", "192.168.1.30:41952"},
      {"desk.local:7", "192.168.1.30:7"},
      {"nowhere.invalid",
       "No computer named \"nowhere.invalid\" was found on this network. Type its IP address instead, like "
       "192.168.1.20:51000."},
      {"empty.local",
       "No computer named \"empty.local\" was found on this network. Type its IP address instead, like "
       "192.168.1.20:51000."},
      {"a:b:c", "That is not an address and port, like 192.168.1.20:51000."},
      {"[fe80::1", "That is not an address and port, like 192.168.1.20:51000."},
      {"   ", "That is not an address and port, like 192.168.1.20:51000."},
  };
  for (const auto& c : cases) {
    auto r = add_manual_peer(ctx, c.typed);
    if (r.ok()) {
      // The drain also fills dialled, so it has to come before back() is read, and the assert
      // stops the test if no dial was sent.
      ASSERT_EQ(mesh->sent(), std::vector<std::size_t>{1}) << c.typed;
      EXPECT_EQ(mesh->dialled.back(), c.answer) << c.typed;
    } else {
      EXPECT_EQ(r.error().message, c.answer) << c.typed;
      EXPECT_EQ(r.error().context, "command");
      EXPECT_TRUE(mesh->sent().empty()) << c.typed;
    }
  }
  // The text is saved as typed apart from the outer blanks: no port is added and names stay names,
  // so they can be resolved again later. Refused entries are not saved. Duplicates are judged by
  // text, which is why fe80::1 and [fe80::1] both stay although they dial the same address.
  EXPECT_EQ(store.copy().manual_peers,
            (std::vector<std::string>{"192.168.1.20", "192.168.1.20:5000", "fe80::1", "[fe80::1]", "[fd00::2]:5000",
                                      "desk.local", "desk.local:7"}));
}

TEST_F(LanCommandsFixture, ManualPeerIsSavedOnceAndStaysSavedWhileTheMeshIsOff) {
  ASSERT_EQ(failure(add_manual_peer(ctx, "192.168.1.20")), "ok");
  // The leading blank is trimmed before the comparison, so nothing new is saved, yet the address
  // is dialled a second time.
  ASSERT_EQ(failure(add_manual_peer(ctx, " 192.168.1.20")), "ok");
  EXPECT_EQ(store.copy().manual_peers, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(mesh->sent(), (std::vector<std::size_t>{1, 1}));
  mesh_runs = false;
  // The failure concerns the dialling alone; the address has already been saved when it is
  // reported.
  EXPECT_EQ(failure(add_manual_peer(ctx, "10.0.0.9")), "LAN mesh is not running.");
  EXPECT_EQ(store.copy().manual_peers, (std::vector<std::string>{"192.168.1.20", "10.0.0.9"}));
}

TEST_F(LanCommandsFixture, SyncNowPollsTheEngineAndTellsARunningMesh) {
  ASSERT_EQ(failure(mesh_sync_now(ctx)), "ok");
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(mesh->sent(), std::vector<std::size_t>{3});
  mesh_runs = false;
  // Without a mesh the command still succeeds, because polling the engine does not depend on one.
  ASSERT_EQ(failure(mesh_sync_now(ctx)), "ok");
  EXPECT_EQ(polls, 2);
}

TEST_F(LanCommandsFixture, TrustRefusesIdsThatAreNoMeshIds) {
  // One case for each way to miss the form: an uppercase digit, nine digits, seven digits, none,
  // and eight characters with one that is not hex.
  for (const char* id : {"0A000000", "0a0000000", "0a00000", "", "0a00000g"})
    EXPECT_EQ(failure(set_peer_trust(ctx, id, "x", true)), "Invalid device id.") << id;
  EXPECT_TRUE(mesh->sent().empty());
}

// A device not yet trusted is admitted only after it proved its key here in an authenticated
// session; an announcement alone, or no running mesh to have seen a proof, is refused and
// changes nothing. A device already trusted is only renamed.
TEST_F(LanCommandsFixture, TrustNeedsAKeyProvedInASession) {
  const std::string refused(kTrustNeedsProof);
  EXPECT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), refused);  // never seen
  mesh->rows = {commands::PeerView{.device_id = kLaptopId, .name = "Laptop", .online = true}};
  EXPECT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), refused);  // announced, never proved
  mesh->rows[0].identity_confirmed = "no";
  EXPECT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), refused);  // a key that did not match
  mesh->rows[0].identity_confirmed = "yes";
  // The row still says yes, but a proof counts only when a running mesh reports it.
  mesh_runs = false;
  EXPECT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), refused);
  EXPECT_EQ(store.copy().trusted_devices.size(), 1u);
  auto j = journal();
  // The journal pointer may be null here, and that passes too: what matters is that no journal
  // lists the laptop.
  EXPECT_FALSE(j && j->contains(kLaptopId));
  EXPECT_TRUE(mesh->sent().empty());
  mesh_runs = true;
  // Nothing but the mesh flag differs from the refused call above, so the earlier refusal was due
  // to the stopped mesh.
  ASSERT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), "ok");
  EXPECT_EQ(store.copy().trusted_devices.size(), 2u);
}

TEST_F(LanCommandsFixture, TrustWithTheJournalAdmitsAndUntrustForgetsEverywhere) {
  mesh->rows = {
      commands::PeerView{.device_id = kLaptopId, .name = "Laptop", .online = true, .identity_confirmed = "yes"}};
  ASSERT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", true)), "ok");
  auto j = journal();
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->contains(kLaptopId));
  auto rows = store.copy().trusted_devices;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, kLaptopId);
  EXPECT_EQ(rows[1].name, "Laptop");
  // Admitting a device sends one membership event and no dial, as set_peer_trust is given no
  // address.
  EXPECT_EQ(mesh->sent(), std::vector<std::size_t>{9});
  EXPECT_TRUE(log->contains("peer 0b000000 (Laptop) trust set to true"));

  // An empty name keeps the entry's name.
  ASSERT_EQ(failure(set_peer_trust(ctx, kDeskId, "", true)), "ok");
  EXPECT_EQ(store.copy().trusted_devices[0].name, "Desk");

  // Untrusting a device the journal never had changes nothing there, and the peer book still forgets it.
  book.record_success("0c000000", "Stranger", *km::parse_socket_address("10.0.0.3:41952"),
                      peerbook::AddressSource::kMdns);
  ASSERT_EQ(failure(set_peer_trust(ctx, "0c000000", "", false)), "ok");
  EXPECT_TRUE(book.snapshot().empty());
  EXPECT_TRUE(log->contains("peer 0c000000 () trust set to false"));
  // Drains whatever the last two commands sent, so that the check after the next one sees its
  // event alone.
  mesh->sent();

  ASSERT_EQ(failure(set_peer_trust(ctx, kLaptopId, "Laptop", false)), "ok");
  // This is the pointer taken before the removal, which shows that the command changed the same
  // journal.
  EXPECT_FALSE(j->contains(kLaptopId));
  EXPECT_EQ(store.copy().trusted_devices.size(), 1u);
  EXPECT_EQ(mesh->sent(), std::vector<std::size_t>{9});
}

TEST_F(LanCommandsFixture, TrustWithoutAJournalReplacesTheEntry) {
  ASSERT_TRUE(store
                  .change([](settings::AppConfig& c) {
                    c.device_id.clear();  // no journal can be opened for it
                    // The entry starts with both a name and a key, so that losing them below shows
                    // it was replaced as a whole.
                    c.trusted_devices = {{kDeskId, "Desk", std::string(43, 'A') + "="}};
                  })
                  .ok());
  ASSERT_EQ(failure(set_peer_trust(ctx, kDeskId, "", true)), "ok");
  // Unlike the path with a journal, an empty name is stored as it is here, and the old key goes
  // with the old entry.
  EXPECT_EQ(store.copy().trusted_devices, (std::vector<settings::ConfigTrustedDevice>{{kDeskId, "", std::nullopt}}));
  EXPECT_TRUE(mesh->sent().empty());  // the mesh is told through its trust, not an event
  EXPECT_TRUE(km::mesh_is_trusted(*mesh->mesh_node().state, kDeskId));
  ASSERT_EQ(failure(set_peer_trust(ctx, kDeskId, "Desk", false)), "ok");
  EXPECT_TRUE(store.copy().trusted_devices.empty());
  EXPECT_FALSE(km::mesh_is_trusted(*mesh->mesh_node().state, kDeskId));
}

TEST_F(LanCommandsFixture, ReadmitIsConfirmedOnceForItsOwnId) {
  km::DeviceKey key{};
  key.fill(7);
  // The last field is the address the pairing told; with none given, confirming dials nothing and
  // sends just the membership event.
  readmit.set({kLaptopId, "Laptop", {kDeskId}, key, std::nullopt});
  // Confirming with another device's id fails and must not use up the waiting entry, which the
  // next line checks.
  EXPECT_EQ(failure(confirm_readmit(ctx, kDeskId)), "Nothing is waiting to be re-added.");
  ASSERT_TRUE(readmit.pending());
  ASSERT_EQ(failure(confirm_readmit(ctx, kLaptopId)), "ok");
  EXPECT_FALSE(readmit.pending());
  EXPECT_EQ(failure(confirm_readmit(ctx, kLaptopId)), "Nothing is waiting to be re-added.");
  auto j = journal();
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->contains(kLaptopId));
  const auto rows = store.copy().trusted_devices;
  ASSERT_EQ(rows.size(), 2u);
  // Settings keep the key as base64 of its 32 bytes, while the slot holds it raw.
  EXPECT_EQ(rows[1], (settings::ConfigTrustedDevice{kLaptopId, "Laptop", base64_encode(ByteView(key.data(), 32))}));
  EXPECT_EQ(mesh->sent(), std::vector<std::size_t>{9});
  EXPECT_TRUE(log->contains("paired device 0b000000 granted LAN mesh trust"));
}

TEST_F(LanCommandsFixture, PeerListIsKeptBetweenChangesAndItsAgesMoveOn) {
  mesh_runs = false;
  EXPECT_TRUE(get_peers(ctx).empty());
  // The empty answer given without a mesh is not kept: the next call already shows the rows.
  mesh_runs = true;
  mesh->rows = {commands::PeerView{.device_id = kSelfId, .name = "me"},
                commands::PeerView{.device_id = kDeskId, .online = true, .last_seen_secs = 3},
                commands::PeerView{.device_id = kLaptopId, .name = "Laptop"}};
  auto rows = get_peers(ctx);
  // Three rows go in and two come out, since this device's own row is dropped. From here on, row 0
  // of the answer is row 1 of the mesh.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Desk");  // from the trusted list
  EXPECT_EQ(rows[1].name, "Laptop");
  clock.advance(std::chrono::seconds(2));
  rows = get_peers(ctx);
  // The list was built once, and its ages are worked out at the call: 3 s when built plus 2 s on
  // the clock gives 5.
  EXPECT_EQ(mesh->made, 1);
  EXPECT_EQ(rows[0].last_seen_secs, 5u);
  // A peer with no known age keeps none, rather than gaining the 2 s.
  EXPECT_EQ(rows[1].last_seen_secs, std::nullopt);

  // Drops the kept list by hand, so the next call builds a new one although the clock has not
  // moved.
  ctx.peers.changed();
  mesh->rows[1].last_seen_secs = 0;
  EXPECT_EQ(get_peers(ctx)[0].last_seen_secs, 0u);
  EXPECT_EQ(mesh->made, 2);
  // Moving the clock by exactly the keeping time is already enough for a rebuild.
  clock.advance(kPeerListKeptFor);
  get_peers(ctx);
  EXPECT_EQ(mesh->made, 3);  // kept no longer than that

  // A peer found or gone moves the mesh's count: the next ask shows it, not 5 s later.
  get_peers(ctx);
  EXPECT_EQ(mesh->made, 3);
  // Neither the clock nor changed() is touched here, so the rebuild below comes from the count
  // moving from 0 to 7.
  mesh->changes = 7;
  mesh->rows[1].online = false;
  EXPECT_FALSE(get_peers(ctx)[0].online);
  EXPECT_EQ(mesh->made, 4);
  // The count 7 is now remembered with the list, so an unchanged count does not cause another
  // build.
  get_peers(ctx);
  EXPECT_EQ(mesh->made, 4);
}

TEST_F(LanCommandsFixture, TheTableRegistersAgainstTheIndexAndReadsThePagesKeys) {
  auto registry = commands::command_registry_from_families({lan_command_entries(ctx)}, [](auto, auto) {});
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  // Runs a command the way a page does, by name with JSON arguments, and returns the JSON answer.
  // The name must be in the table, since the entry found is used directly.
  const auto call = [&](std::string name, std::string_view args) {
    commands::CommandCall c{std::move(name), json::parse(args).value(), "main"};
    return registry->run(*registry->find(c.name), c).json;
  };
  mesh->rows = {
      commands::PeerView{.device_id = kLaptopId, .name = "Laptop", .online = true, .identity_confirmed = "yes"}};
  EXPECT_EQ(call("set_peer_trust", R"({"deviceId":"0b000000","name":"Laptop","trusted":true})"), "null");
  // The row was needed to prove the laptop's key for the trust call. It goes now, and the kept
  // list with it, so that get_peers answers an empty list.
  mesh->rows.clear();
  ctx.peers.changed();
  EXPECT_EQ(call("add_manual_peer", R"({"address":"10.0.0.8"})"), "null");
  EXPECT_EQ(call("mesh_sync_now", "{}"), "null");
  EXPECT_EQ(call("get_peers", "{}"), "[]");
  // A failed command also comes back as JSON, with the message inside it.
  EXPECT_NE(call("confirm_readmit_cmd", R"({"meshId":"0b000000"})").find("Nothing is waiting to be re-added."),
            std::string::npos);
}

// The mesh worker's jobs as a peer answers them: the membership exchange with the desk brings in
// the desk's removal of the laptop.
class ReplyingJobs final : public kst::lan::MeshJobs {
 public:
  explicit ReplyingJobs(std::shared_ptr<km::MembershipJournal> journal) : journal_(std::move(journal)) {}
  ~ReplyingJobs() override {
    // The threads started by answer_when_done are joined here, because destroying a std::thread
    // that is still joinable ends the program.
    for (auto& t : waits_) t.join();
  }
  void clip_push(km::PeerAddresses, std::string, Bytes) override {}
  void manual_probe(km::SocketAddress) override {}
  void flush(km::PeerAddresses) override {}
  void sweep() override {}
  void marker_push(km::PeerAddresses, std::string) override {}
  void mode_push(km::PeerAddresses, std::string) override {}
  void joiner_seen_push(km::PeerAddresses, km::JoinerSeen) override {}
  std::shared_future<bool> membership_push(km::PeerAddresses peer) override {
    // The journal changes before the future is handed back, so whoever waits on the push finds the
    // removal already made.
    if (peer.id == kDeskId) (void)journal_->remove(kLaptopId);
    std::promise<bool> done;
    done.set_value(true);
    return done.get_future().share();
  }
  // Replies with the number of pushes that succeeded. The waiting happens on a separate thread, so
  // the worker that calls this is free to go on with its next event.
  void answer_when_done(std::vector<std::shared_future<bool>> pushes, std::promise<std::uint64_t> reply) override {
    waits_.emplace_back([pushes = std::move(pushes), reply = std::move(reply)]() mutable {
      std::uint64_t ok = 0;
      for (auto& p : pushes) ok += p.get() ? 1 : 0;
      reply.set_value(ok);
    });
  }

 private:
  std::shared_ptr<km::MembershipJournal> journal_;
  std::vector<std::thread> waits_;
};

// While the pairing waits for the mesh, the mesh worker exchanges the membership with the desk,
// which removed the laptop: the laptop is not trusted again silently, it waits for the user.
TEST_F(LanCommandsFixture, ThePairingsTrustAsksTheMeshAboutTheMembershipBeforeTheJournalIsRead) {
  // The laptop has to be in the settings before the journal is first opened, as the journal takes
  // its starting members from them.
  ASSERT_TRUE(
      store.change([](settings::AppConfig& c) {
             c.trusted_devices.push_back({kLaptopId, "Laptop", std::nullopt});
           })
          .ok());
  crypto::Bytes32 key{};
  key.fill(9);
  auto j = journal();
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->contains(kLaptopId));
  km::MeshNode& node = mesh->mesh_node();
  // The mesh state and the scripted jobs share this one journal, so the removal made during the
  // exchange is seen by the pairing command as well.
  km::mesh_attach_membership(*node.state, j);
  // Desk gets an address so that the worker has a peer to exchange the membership with.
  km::mesh_upsert_peer(*node.state, kDeskId, "Desk", {*km::parse_socket_address("10.0.0.2:41952")});
  ReplyingJobs jobs(j);
  kst::lan::MeshWorkerContext worker_ctx{*node.channel, *node.state, jobs, {}};
  std::thread worker([&] { kst::lan::mesh_worker(worker_ctx); });
  // The call succeeds even though no trust is granted: the pairing itself stands, and the laptop
  // moves to the readmit slot.
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kLaptopId, "Laptop", key, std::nullopt).ok());
  // The stop event ends the worker's loop, without which the join would wait forever. Joining
  // before the scope ends also keeps jobs and worker_ctx alive for as long as the thread uses
  // them.
  km::mesh_send_event(node.channel.get(), km::StopWorker{});
  worker.join();
  EXPECT_TRUE(
      log->contains("paired device 0b000000 was removed from this mesh earlier; waiting for the user to "
                    "confirm re-adding it"));
  EXPECT_TRUE(readmit.pending());
  EXPECT_FALSE(j->contains(kLaptopId));
  EXPECT_FALSE(log->contains("paired device 0b000000 granted LAN mesh trust"));

  // With no mesh running nobody is asked, and a member is recorded at once.
  mesh_runs = false;
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kDeskId, "Desk", key, std::nullopt).ok());
  EXPECT_TRUE(log->contains("paired device 0a000000 granted LAN mesh trust"));
  // Claiming this device's own id is not an error to the caller; it is logged and goes no further.
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kSelfId, "Me", key, std::nullopt).ok());
  EXPECT_TRUE(log->contains("warn: a paired device claimed this device's own mesh id; not recording it"));
}

// Where the pairing said the device's mesh listens: the running mesh dials it, and the peer book
// keeps it for the next start. No address told (an older peer's pairing) dials nothing.
TEST_F(LanCommandsFixture, ThePairingsAddressIsDialledAndKeptForTheNextStart) {
  crypto::Bytes32 key{};
  key.fill(7);
  const auto reach = km::parse_socket_address("10.0.0.3:50123");
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kDeskId, "Desk", key, reach).ok());
  EXPECT_TRUE(log->contains("paired device 0a000000 listens on the LAN at 10.0.0.3:50123"));
  (void)mesh->sent();
  EXPECT_EQ(mesh->dialled, std::vector<std::string>{"10.0.0.3:50123"});
  // Asks the peer book as the next start would, by device id, and expects the address the pairing
  // told.
  const auto seeds = book.engine_start({std::string(kDeskId)});
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].addresses, std::vector<km::SocketAddress>{*reach});

  mesh->dialled.clear();
  // The book already knows an address for Desk by now, yet a pairing that tells none does not dial
  // the old one.
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kDeskId, "Desk", key, std::nullopt).ok());
  (void)mesh->sent();
  EXPECT_TRUE(mesh->dialled.empty());
}

// A removed device that paired again waits for the user with the address its pairing gave, and is
// dialled there, and kept for the next start, once the user re-adds it.
TEST_F(LanCommandsFixture, AReaddedDeviceIsDialledWhereItsPairingSaid) {
  ASSERT_TRUE(
      store.change([](settings::AppConfig& c) {
             c.trusted_devices.push_back({kLaptopId, "Laptop", std::nullopt});
           })
          .ok());
  auto j = journal();
  ASSERT_TRUE(j);
  // Removing a member, rather than never having had one, is what makes the pairing below wait for
  // the user.
  ASSERT_TRUE(j->remove(kLaptopId).ok());
  crypto::Bytes32 key{};
  key.fill(9);
  const auto reach = km::parse_socket_address("10.0.0.4:50124");
  mesh_runs = false;  // no mesh to ask about the membership first
  ASSERT_TRUE(grant_lan_trust_after_pairing(ctx, kLaptopId, "Laptop", key, reach).ok());
  ASSERT_TRUE(readmit.pending());
  EXPECT_FALSE(log->contains("paired device 0b000000 listens on the LAN at"));  // not before the user said yes

  // The mesh has to be running again before the confirmation, or there would be no channel to
  // carry the dial.
  mesh_runs = true;
  ASSERT_EQ(failure(confirm_readmit(ctx, kLaptopId)), "ok");
  EXPECT_TRUE(j->contains(kLaptopId));
  EXPECT_TRUE(log->contains("paired device 0b000000 listens on the LAN at 10.0.0.4:50124"));
  (void)mesh->sent();
  // The address was held in the readmit slot between pairing and confirmation, since
  // confirm_readmit is given the id alone.
  EXPECT_EQ(mesh->dialled, std::vector<std::string>{"10.0.0.4:50124"});
  const auto seeds = book.engine_start({std::string(kLaptopId)});
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].addresses, std::vector<km::SocketAddress>{*reach});
}

}  // namespace
}  // namespace kst::desktop::lan
