// Two (or three) shared-files runtimes in one process on loopback: one shares a folder, another
// finds it, pages its catalog to the end, downloads a file into its Downloads folder and cancels
// another mid-stream; then the same over the stand-in relay with no usable LAN address.

#include "desktop/shared_files/share_runtime.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/json/parse.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_backup.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/descriptor_shortage.hpp"
#include "tests/support/internet_engine_doubles.hpp"
#include "tests/support/share_node.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shared_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShareNode;

// Nodes have to hold the same vault key to open each other's messages; the rekey test below is the
// one that moves to another key.
const crypto::Key32 kVaultKey = test::share_node_secret(0x77);

// Separate secrets give the nodes separate identities; the key text derived from a secret is how
// the others list and address that device.
struct Devices {
  crypto::Key32 host = test::share_node_secret(0x11);
  crypto::Key32 client = test::share_node_secret(0x22);
  crypto::Key32 third = test::share_node_secret(0x33);
};

// A folder of 70 small files, a subfolder, a 6 MiB file, and a link to a file outside it.
void fill_share(const fs::path& folder, const fs::path& outside) {
  fs::create_directories(folder / "sub");
  // Seventy files spill over a single catalog page, which the paging check relies on.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    // A file contains its own name, so a download that fetched the wrong entry shows up in its
    // content.
    test::write_file(folder / name, std::string("file ") + name);
  }
  test::write_file(folder / "sub" / "inner.txt", "inner");
  // 6 << 20 bytes are 6 MiB, so plenty is still to come when the first chunk has arrived and the
  // cancel is raised.
  test::write_file(folder / "big.bin", std::string(6 << 20, 'b'));
  test::write_file(outside, "secret outside the share");
  fs::create_symlink(outside, folder / "escape.txt");
}

// Keeps the pages beside the flattened entries, because a fetch also needs the share id and
// revision, which stand on the page.
struct Listing {
  std::vector<sf::CatalogPage> pages;
  std::vector<sf::Entry> entries;
};

// Asks for pages until one has no next cursor. The first request names no revision; later ones
// send back the revision just received, which ties them to the same catalog. On a failed call or a
// reply of another kind the test is marked as failed and the pages gathered so far are returned.
Listing page_through(ShareRuntime& client, const std::string& key) {
  Listing out;
  std::optional<std::string> revision;
  std::uint64_t cursor = 0;
  // Twenty rounds bound the loop, so a cursor that keeps coming back fails the test and does not
  // hang it.
  for (int guard = 0; guard < 20; ++guard) {
    auto answer = client.remote_call(key, sf::Request{sf::CatalogRequest{revision, cursor}});
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message());
    if (!answer.ok()) return out;
    const auto* page = std::get_if<sf::CatalogResponse>(&answer->value);
    EXPECT_NE(page, nullptr);
    // EXPECT_NE records the failure but does not stop, so this return is what prevents the null
    // dereference below.
    if (page == nullptr) return out;
    out.pages.push_back(page->page);
    out.entries.insert(out.entries.end(), page->page.entries.begin(), page->page.entries.end());
    revision = page->page.revision;
    if (!page->page.next) return out;
    cursor = *page->page.next;
  }
  ADD_FAILURE() << "the catalog never ended";
  return out;
}

// The pointer leads into the listing's own vector, so it is good while that listing lives
// unchanged. Null means that the name is not listed.
const sf::Entry* named(const Listing& l, std::string_view name) {
  for (const auto& e : l.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Share id and revision are read from the first page, so the listing must hold at least one page;
// front() on an empty vector is undefined.
Fetch fetch_of(const std::string& key, const Listing& l, const sf::Entry& e) {
  return Fetch{key, l.pages.front().share_id, l.pages.front().revision, e.id, e.version, e.name};
}

// Gives the statuses one download went through, in the order of the recorded events and with
// repeats kept, so front() and back() are its first and last status.
std::vector<std::string> statuses_of(const ShareNode& node, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : node.events()) {
    if (event != kTransferEvent) continue;
    auto v = json::parse(payload);
    // The order of these tests matters: a payload that did not parse or has no id is passed over
    // before the id is dereferenced.
    if (!v.ok() || v->find("id") == nullptr || *v->find("id")->if_string() != id) continue;
    out.push_back(*v->find("status")->if_string());
  }
  return out;
}

// Recognizes the receiver's unfinished files by their name prefix. The folder has to exist, since
// directory_iterator throws otherwise.
bool partial_left(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".kestralon-shared-")) return true;
  return false;
}

// Raises the cancel of `name`'s download at its first chunk.
void cancel_at_first_chunk(ShareNode& node) {
  // Reacting to the event lets the cancel land in the middle of the transfer, which polling from
  // the test could miss.
  node.on_event([&node](std::string_view event, std::string_view payload) {
    if (event != kTransferEvent) return;
    auto v = json::parse(payload);
    // Only big.bin is cancelled, so another download on the same node would run to its end.
    if (!v.ok() || *v->find("name")->if_string() != "big.bin") return;
    std::uint64_t bytes = 0;
    (void)v->find("bytes")->if_number()->get_u64(bytes);
    // The status "receiving" is not enough by itself, since it is also the first status of a
    // download; the byte count shows that data has arrived.
    if (*v->find("status")->if_string() == "receiving" && bytes > 0)
      node.book().raise_cancel(*v->find("id")->if_string());
  });
}

TEST(ShareRuntime, LanPeersCatalogDownloadAndCancel) {
  test::TempDir dir;
  Devices d;
  // Carries announcements between the responders inside this process, so the machine's real
  // network is not searched. The connections themselves still use loopback.
  auto mdns = platform::memory_mdns_network();
  const std::string host_key = test::share_node_key(d.host), client_key = test::share_node_key(d.client),
                    third_key = test::share_node_key(d.third);
  // The host trusts the client alone. The last field would hold relay credentials; with none
  // given, LAN is the only route, as the transport check further down expects.
  ShareNode host({dir / "host",
                  crypto::Key32(d.host),
                  kVaultKey,
                  "Desk",
                  {{client_key, "Laptop"}},
                  std::shared_ptr<platform::MdnsResponder>(mdns->responder("desk", {"127.0.0.1"})),
                  std::nullopt});
  // The client lists the host as "Zinc desk" although the host calls itself "Desk"; the peer list
  // below has to show the client's own name for it.
  ShareNode client({dir / "client",
                    crypto::Key32(d.client),
                    kVaultKey,
                    "Laptop",
                    {{host_key, "Zinc desk"}, {third_key, "Aardvark"}},
                    std::shared_ptr<platform::MdnsResponder>(mdns->responder("laptop", {"127.0.0.1"})),
                    std::nullopt});
  // A third device that shares nothing but lets others manage it: its listener is advertised.
  ShareNode third({dir / "third",
                   crypto::Key32(d.third),
                   kVaultKey,
                   "Aardvark",
                   {{client_key, "Laptop"}},
                   std::shared_ptr<platform::MdnsResponder>(mdns->responder("aardvark", {"127.0.0.1"})),
                   std::nullopt});
  // Allowing remote management comes first: it is what gives a device whose share is off a reason
  // to listen.
  ASSERT_TRUE(third.settings().change([](settings::AppConfig& c) { c.shared_files.remote_management = true; }).ok());
  ASSERT_TRUE(third.runtime().set_enabled(false).ok());

  fill_share(dir / "share", dir / "outside.txt");
  ASSERT_TRUE(host.share(dir / "share", "Projects", false).ok());
  EXPECT_NE(host.runtime().owner_status().listener_port, 0);

  std::vector<SharedFolderPeer> peers;
  // Discovery runs in the background, so the list is polled for up to ten seconds. The assignment
  // inside the condition leaves the last result in peers for the checks that follow.
  ASSERT_TRUE(test::wait_until(
      [&] {
        peers = client.runtime().peers();
        return peers.size() == 2;
      },
      10s));
  EXPECT_EQ(peers[0].name, "Aardvark");  // by name, not by order of discovery
  EXPECT_EQ(peers[1].name, "Zinc desk");
  EXPECT_EQ(peers[1].key, host_key);
  EXPECT_TRUE(peers[1].lan);
  EXPECT_FALSE(peers[1].internet);

  const Listing listing = page_through(client.runtime(), host_key);
  // A single page would leave the cursor untested.
  ASSERT_GE(listing.pages.size(), 2u);
  EXPECT_EQ(listing.pages.back().total, 73u);  // 70 + sub + inner.txt + big.bin
  EXPECT_EQ(listing.entries.size(), 73u);
  EXPECT_EQ(named(listing, "escape.txt"), nullptr) << "a link inside the share is never listed";
  // The link has to be counted as skipped, not just left out without a trace.
  EXPECT_GE(listing.pages.back().skipped, 1u);

  // A download lands in Downloads under its name, with events for its start, its route and its end.
  const sf::Entry* small = named(listing, "f07.txt");
  ASSERT_NE(small, nullptr);
  // Starting returns an id and not a result; the outcome is awaited under that id.
  auto id = client.runtime().download_start(fetch_of(host_key, listing, *small));
  ASSERT_TRUE(id.ok()) << id.error().message();
  auto row = client.wait_finished(*id, 20s);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "complete") << row->error.value_or("");
  EXPECT_EQ(row->transport, "lan");
  EXPECT_EQ(row->peer, "Shared files");
  EXPECT_EQ(test::read_file(client.downloads() / "f07.txt"), "file f07.txt");
  // The row holds the resolved path, so the expected one is resolved as well; otherwise a link in
  // the temporary folder's path would make the two differ.
  EXPECT_EQ(row->path, (fs::canonical(client.downloads()) / "f07.txt").string());
  const auto seen = statuses_of(client, *id);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "receiving");
  EXPECT_EQ(seen.back(), "complete");
  // The host finishes its own row independently of the client, so its completion is polled for and
  // not expected at once.
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (const auto& t : host.book().entries())
          if (t.direction == "send" && t.status == "complete") return true;
        return false;
      },
      10s));

  // Cancelled at its first chunk: the row says so and no temporary stays.
  cancel_at_first_chunk(client);
  const sf::Entry* big = named(listing, "big.bin");
  ASSERT_NE(big, nullptr);
  // The handler is in place before the start, as the first chunk could otherwise pass unnoticed.
  auto cancelled = client.runtime().download_start(fetch_of(host_key, listing, *big));
  ASSERT_TRUE(cancelled.ok());
  row = client.wait_finished(*cancelled, 20s);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "canceled");
  EXPECT_FALSE(partial_left(client.downloads()));
  // Neither a temporary nor a file under the final name may remain, or a cut-off copy could be
  // taken for the whole.
  EXPECT_FALSE(fs::exists(client.downloads() / "big.bin"));
  // The count of active downloads may drop a moment after the row is finished, hence the wait.
  EXPECT_TRUE(test::wait_until([&] { return client.runtime().owner_status().active_downloads == 0; }, 10s));
}

// Somebody on the LAN announces the host's key with an address of their own: the exchange there
// fails, and the request still goes through the relay.
TEST(ShareRuntime, RelayWhenNoLanAddressAnswers) {
  auto server = test::AccountServer::start();
  if (!server) GTEST_SKIP() << "the stand-in account server cannot run here";
  test::TempDir dir;
  Devices d;
  // Both devices are linked to the same account, and each node later uses the token of its own
  // device.
  auto host_device = test::link_test_device(*server, "owner@example.com");
  auto client_device = test::link_test_device(*server, "owner@example.com");
  ASSERT_TRUE(host_device && client_device);
  storage::HttpOptions http;
  http.ca_file = server->ca_file().string();
  const std::string host_key = test::share_node_key(d.host), client_key = test::share_node_key(d.client);

  // The impostor: accepts, reads, answers nothing that opens.
  auto impostor = platform::linux_tcp_network().listen_dual_stack(0);
  ASSERT_TRUE(impostor.ok());
  auto mdns = platform::memory_mdns_network();
  auto announcer = mdns->responder("impostor", {"127.0.0.1"});
  // The announcement carries the host's key but the impostor's port, and it alone is enough for
  // the client to list the host as reachable over LAN.
  auto advert = announcer->register_service(
      {std::string(kShareServiceType), "share-impostor", (*impostor)->port(), {{"pub", host_key}, {"v", "1"}}});
  ASSERT_TRUE(advert.ok());

  // The host gets no mDNS responder, so the impostor's address is the only LAN address that the
  // client can learn for this key.
  ShareNode host({dir / "host",
                  crypto::Key32(d.host),
                  kVaultKey,
                  "Desk",
                  {{client_key, "Laptop"}},
                  nullptr,
                  relay_credentials(server->base_url(), host_device->token, http)});
  ShareNode client({dir / "client",
                    crypto::Key32(d.client),
                    kVaultKey,
                    "Laptop",
                    {{host_key, "Desk"}},
                    std::shared_ptr<platform::MdnsResponder>(mdns->responder("laptop", {"127.0.0.1"})),
                    relay_credentials(server->base_url(), client_device->token, http)});
  fs::create_directories(dir / "share");
  test::write_file(dir / "share" / "note.txt", "relayed note");
  ASSERT_TRUE(host.share(dir / "share", "Projects", true).ok());

  std::vector<SharedFolderPeer> peers;
  ASSERT_TRUE(test::wait_until(
      [&] {
        peers = client.runtime().peers();
        // Both routes must be known before the request: without lan the client might skip the
        // attempt this test is about, and without internet it would have nothing to fall back on.
        return peers.size() == 1 && peers[0].internet && peers[0].lan;
      },
      15s));

  // Written by the impostor's thread and read by the test, hence atomic.
  std::atomic<bool> impostor_asked{false};
  std::thread fake([&] {
    // Takes up to three connections, reads once from each and sends nothing back. An accept that
    // fails or finds nobody within ten seconds ends the thread.
    for (int i = 0; i < 3; ++i) {
      auto c = (*impostor)->accept(10s);
      if (!c.ok() || !*c) return;
      std::uint8_t buf[64];
      (void)(*c)->read_some(buf);
      impostor_asked = true;
    }
  });
  const Listing listing = page_through(client.runtime(), host_key);
  (*impostor)->shutdown();
  // The listener is shut down before the join, so a thread still waiting in accept() can end early
  // instead of sitting out its ten seconds.
  fake.join();
  // Without this check the test would also pass if the client had gone straight to the relay.
  EXPECT_TRUE(impostor_asked.load());
  ASSERT_EQ(listing.entries.size(), 1u);

  auto id = client.runtime().download_start(fetch_of(host_key, listing, listing.entries[0]));
  ASSERT_TRUE(id.ok());
  auto row = client.wait_finished(*id, 30s);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "complete") << row->error.value_or("");
  EXPECT_EQ(row->transport, "relay");
  EXPECT_EQ(test::read_file(client.downloads() / "note.txt"), "relayed note");
  bool announced = false;
  // Looks through what the server received for the announcement of the transfer. The note is
  // twelve bytes long, yet the relay is told 65,536, the smallest bucket, and not the exact size.
  for (const auto& r : server->requests_to("/shared_files")) {
    auto body = json::parse(r.body);
    if (body.ok() && *body->find("action")->if_string() == "begin_transfer") {
      std::uint64_t bucket = 0;
      (void)body->find("size_bucket")->if_number()->get_u64(bucket);
      EXPECT_EQ(bucket, 65'536u);
      announced = true;
    }
  }
  EXPECT_TRUE(announced);
}

// The vault the three devices share, as each one's copy holds it.
kst::vault::VaultFileV3 three_device_vault(const Devices& d, const crypto::Key32& key, const Clock& clock) {
  // The vault begins with the host, and the loop adds the other two, so a node that loads this
  // copy finds itself listed along with its peers.
  auto v = kst::vault::vault_new_v3(key, d.host, kst::vault::device_public_key(d.host), "Desk", clock);
  EXPECT_TRUE(v.ok());
  for (const auto& [secret, name] : {std::pair{d.client, "Laptop"}, {d.third, "Aardvark"}})
    EXPECT_TRUE(kst::vault::vault_upsert_trusted_device(*v, key, kst::vault::device_public_key(secret), name).ok());
  return std::move(v).value();
}

// False covers an unknown or unreachable peer as well as an error reply, so this can be polled
// from before discovery has finished.
bool status_answers(ShareRuntime& from, const std::string& to) {
  auto answer = from.remote_call(to, sf::Request{sf::StatusRequest{}});
  return answer.ok() && std::holds_alternative<sf::StatusResponse>(answer->value);
}

// The third device is removed and the vault rekeyed while the host runs: the client, started
// again on the new key as the program is, still reaches the host and the host reaches it, and
// the removed device is refused at once, all without the host starting again.
TEST(ShareRuntime, TheHostFollowsARekeyOfTheVault) {
  test::TempDir dir;
  Devices d;
  ManualClock clock{1'700'000'000'000};
  auto mdns = platform::memory_mdns_network();
  const std::string host_key = test::share_node_key(d.host), client_key = test::share_node_key(d.client),
                    third_key = test::share_node_key(d.third);
  kst::vault::VaultFileV3 vault = three_device_vault(d, kVaultKey, clock);
  // The vault is captured by reference: a node made after the removal below saves the changed
  // vault, so the caller must then pass the new key with it.
  const auto node = [&](const char* name, const crypto::Key32& secret, const crypto::Key32& vault_key,
                        const char* mdns_name) {
    // The copy is saved before the node is built, so the node finds it at its start. The list of
    // trusted devices in the settings is left empty, which leaves the vault copy to say who is
    // trusted.
    EXPECT_TRUE(kst::vault::vault_backup_save(dir / name / "config", vault, vault_key, secret));
    return std::make_unique<ShareNode>(
        test::ShareNodeSpec{dir / name,
                            crypto::Key32(secret),
                            vault_key,
                            name,
                            {},
                            std::shared_ptr<platform::MdnsResponder>(mdns->responder(mdns_name, {"127.0.0.1"})),
                            std::nullopt});
  };
  auto host = node("host", d.host, kVaultKey, "desk");
  auto client = node("client", d.client, kVaultKey, "laptop");
  auto third = node("third", d.third, kVaultKey, "aardvark");
  fs::create_directories(dir / "share");
  test::write_file(dir / "share" / "a.txt", "a");
  ASSERT_TRUE(host->share(dir / "share", "Projects", false).ok());
  ASSERT_TRUE(test::wait_until([&] { return status_answers(client->runtime(), host_key); }, 10s));
  // The third device has to be seen working before its removal, or its refusal at the end would
  // prove nothing.
  ASSERT_TRUE(test::wait_until([&] { return status_answers(third->runtime(), host_key); }, 10s));

  // Changes vault in place and returns the new key. The copies already saved in the nodes' folders
  // still hold the old state.
  auto rekeyed = kst::vault::vault_remove_device(vault, kVaultKey, third_key, clock);
  ASSERT_TRUE(rekeyed.ok());
  // Only the file in the host's folder is replaced. The running host is not told, so it has to
  // notice the new copy by itself.
  ASSERT_TRUE(kst::vault::vault_backup_save(host->config_dir(), vault, rekeyed->key, d.host));
  // The old node must be gone before its successor opens the same folder. Assigning directly would
  // build the new node while the old one still ran.
  client.reset();
  client = node("client", d.client, rekeyed->key, "laptop-again");
  fs::create_directories(dir / "mine");
  // The client shares a folder of its own so that it listens too, and the host can ask it in the
  // other direction.
  ASSERT_TRUE(client->share(dir / "mine", "Laptop files", false).ok());

  EXPECT_TRUE(test::wait_until([&] { return status_answers(client->runtime(), host_key); }, 10s))
      << "the host still seals with the key it started with";
  EXPECT_TRUE(test::wait_until([&] { return status_answers(host->runtime(), client_key); }, 10s));
  // No waiting is needed here: the client got through on the new key just above, so the host has
  // already taken over the new vault.
  EXPECT_FALSE(status_answers(third->runtime(), host_key));
  EXPECT_FALSE(host->runtime().peer_allowed(third_key));
}

// A configure whose save fails: the settings the program runs on are those on disk, and the
// share that was on is on again, on its folder, listening.
TEST(ShareRuntime, AConfigureThatCannotSaveLeavesTheShareAsItWas) {
  test::TempDir dir;
  ShareNode node({dir / "n", test::share_node_secret(0x45), kVaultKey, "Desk", {}, nullptr, std::nullopt});
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  ASSERT_TRUE(node.share(dir / "first", "Projects", false).ok());
  // Copies the settings, so the later change cannot alter what is compared against.
  const sf::Settings before = node.settings().snapshot()->shared_files;
  ASSERT_TRUE(before.root);
  // config.json cannot be replaced while a folder stands in its place.
  const fs::path config = node.config_dir() / "config.json";
  fs::remove(config);
  // The file has to go first, since a folder cannot be created over it. The inner folder keeps
  // config.json from being empty, so removing it as an empty folder fails as well.
  fs::create_directories(config / "blocker");

  // Asks for another folder and another name in one step; the checks below show that neither took
  // hold.
  auto r = node.runtime().configure({(dir / "second").string(), "Other", false, true, false, false, false});
  ASSERT_FALSE(r.ok());
  const sf::Settings after = node.settings().snapshot()->shared_files;
  EXPECT_EQ(after.root->share_id, before.root->share_id);
  EXPECT_EQ(after.name, "Projects");
  EXPECT_FALSE(after.internet);
  EXPECT_FALSE(after.local_hold);
  const SharedFilesStatus status = node.runtime().owner_status();
  // Settings alone would not prove that the share is running, so its state, its port and its
  // folder are checked too.
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.available);
  EXPECT_NE(status.listener_port, 0);
  EXPECT_EQ(status.path, utf8::lossy(fs::canonical(dir / "first").string()));

  // Turning it off still turns it off; the hold it could not save is not held in memory either.
  EXPECT_FALSE(node.runtime().set_enabled(false).ok());
  EXPECT_FALSE(node.runtime().owner_status().enabled);
  EXPECT_FALSE(node.settings().snapshot()->shared_files.local_hold);
  // With the obstacle gone a configure saves again, so the failures have left nothing stuck in the
  // runtime.
  fs::remove_all(config);
  EXPECT_TRUE(node.runtime().configure({(dir / "second").string(), "Other", false, false, false, false, false}).ok());
}

// Out of descriptors, a peer waiting in the backlog keeps the share's listener readable and
// every accept fails: the listener pauses, says so once, and goes on accepting once a descriptor
// frees (it used to end for good, leaving the share on with nothing listening).
TEST(ShareRuntime, OutOfDescriptorsTheListenerPausesAndGoesOnOnceOneFrees) {
  // The body runs in a child process, because using up the descriptors here would disturb the
  // other tests. In the parent the call returns true and the test is over.
  if (test::rerun_in_child("KST_TEST_SHARE_OUT_OF_DESCRIPTORS")) return;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  test::TempDir dir;
  ShareNode node({dir / "n", test::share_node_secret(0x45), kVaultKey, "Desk", {}, nullptr, std::nullopt});
  fs::create_directories(dir / "share");
  ASSERT_TRUE(node.runtime().configure({(dir / "share").string(), "Projects", false, false, false, false, false}).ok());
  auto on = node.runtime().set_enabled(true);
  ASSERT_TRUE(on.ok());
  // Opened before the shortage begins, since no descriptor would be left for it afterwards.
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(on->listener_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting succeeds although nobody accepts: the kernel completes the handshake and leaves
    // the connection in the backlog, which is what keeps the listener readable.
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // The whole log line is spelled out, because the count below compares complete lines.
    const std::string failing =
        "shared files: cannot accept connections (io error: Too many open files (errno 24)); trying again with a pause";
    EXPECT_TRUE(test::wait_until([&] { return log->contains(failing); }, 10s)) << testing::PrintToString(log->lines());
    // The waiting peer keeps the listener readable, so a loop without a pause would spin at full
    // load. Less than a quarter of the processor time over one second shows that it rests between
    // attempts.
    EXPECT_LT(test::cpu_share_over(1s), 0.25);
    const auto lines = log->lines();
    // The listener has gone on failing during the measured second, yet the message may appear just
    // once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failing), 1);
    // A single free descriptor is enough to accept the one waiting peer.
    shortage.free_one();
    EXPECT_TRUE(test::wait_until([&] { return log->contains("shared files: accepting connections again"); }, 10s));
  }
  ::close(peer);
  // The runtime stops while the test's sink is still in place, so its last lines do not reach the
  // restored one.
  node.runtime().stop();
  set_log_sink(previous);
}

TEST(ShareRuntime, OwnerSwitchesAndNameRule) {
  test::TempDir dir;
  ShareNode node({dir / "n", test::share_node_secret(0x44), kVaultKey, "Desk", {}, nullptr, std::nullopt});
  fs::create_directories(dir / "share");
  // Has to come before the first successful configure, as this refusal depends on no folder having
  // been chosen.
  EXPECT_EQ(node.runtime().set_enabled(true).error().message(), "Choose a folder or USB drive first.");
  const std::string refused = "Give the share a name of 1-80 characters.";
  // One name is blank once its spaces are trimmed, one is a character too long, and one has a
  // control character inside.
  for (const std::string& name : {std::string("   "), std::string(81, 'x'), std::string("tab\there")}) {
    auto r = node.runtime().configure({(dir / "share").string(), name, false, false, false, false, false});
    EXPECT_EQ(r.ok() ? "" : r.error().message(), refused) << name;
  }
  // 80 characters (not bytes) pass; surrounding spaces go.
  std::string eighty;
  // This character takes two bytes in UTF-8, so eighty of them make 160 bytes and a limit counted
  // in bytes would refuse the name.
  for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";
  ASSERT_TRUE(node.runtime().configure({(dir / "share").string(), eighty, false, false, false, false, false}).ok());
  auto saved = node.runtime().configure({(dir / "share").string(), "  Projects ", false, false, false, false, false});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->name, "Projects");
  EXPECT_FALSE(saved->enabled);
  EXPECT_TRUE(saved->available);
  // A configure that leaves the share off also leaves it held on this device; turning it on here
  // clears the hold, as checked below.
  EXPECT_TRUE(node.settings().snapshot()->shared_files.local_hold);
  // Nothing listens while the share is off and nobody may manage it.
  EXPECT_EQ(saved->listener_port, 0);
  auto on = node.runtime().set_enabled(true);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->enabled);
  EXPECT_NE(on->listener_port, 0);
  EXPECT_FALSE(node.settings().snapshot()->shared_files.local_hold);
  auto off = node.runtime().set_enabled(false);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->listener_port, 0);
  EXPECT_TRUE(off->available) << "turning off keeps the folder";
  // The private folders are never shared.
  auto private_share =
      node.runtime().configure({(dir / "n" / "data").string(), "Mine", false, false, false, false, false});
  // The folder asked for lies inside the node's own directory, where it keeps its data.
  EXPECT_EQ(private_share.ok() ? "" : private_share.error().message(), std::string(sf::kPrivateStorageText));
  node.runtime().stop();
  // A folder is configured by now, so the refusal comes from the stopped runtime and not from a
  // missing choice as at the start.
  EXPECT_EQ(node.runtime().set_enabled(true).error().message(), std::string(kStoppedText));
}

}  // namespace
}  // namespace kst::desktop::shared_files
