#include "desktop/lan/lan_mesh_starter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/x25519.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::lan {
namespace {

const std::string kPeerId = "0b0c0d0e";

// The program's engine start in a LAN mode, with the real sockets: the mesh listens on loopback and
// a member of the vault (this test, as another device) reaches it there.
struct StarterFixture : app::EngineWiringFixture {
  crypto::Key32 vault_key;
  std::shared_ptr<kst::lan::HandshakeCredentials> peer = std::make_shared<kst::lan::HandshakeCredentials>();

  void build_lan_wiring() {
    lan_network = &platform::linux_tcp_network();
    build_wiring();
    prepare_sync_folder();
    auto key = wiring->device_keys().load_vault_key();
    ASSERT_TRUE(key.ok() && key->has_value());
    vault_key = **key;
    crypto::peer_auth_key_derive_into(crypto::key_view(vault_key), peer->peer_auth_key);
    crypto::Key32 secret;
    std::fill(std::begin(secret.bytes), std::end(secret.bytes), std::uint8_t{0x5a});
    peer->device_pub = crypto::x25519_public_key(crypto::key_view(secret));
    peer->device_secret = secret;
    ASSERT_TRUE(state->settings
                    ->change([&](settings::AppConfig& c) {
                      c.lan_enabled = true;
                      c.lan_port = 0;  // a port of the system's choosing
                      c.trusted_devices.push_back({kPeerId, "other desk", base64_encode(ByteView(*peer->device_pub))});
                    })
                    .ok());
  }
};

TEST_F(StarterFixture, TheEngineStartRunsTheMeshAMemberReachesItAtTwentyAndShutdownJoinsIt) {
  ASSERT_NO_FATAL_FAILURE(build_lan_wiring());
  auto started = wiring->host().start_sync_engine();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  auto runtime = wiring->host().lan_runtime();
  ASSERT_NE(runtime, nullptr);
  ASSERT_NE(runtime->port(), 0);
  EXPECT_TRUE(log->contains("lan mesh active on port " + std::to_string(runtime->port())));

  // The other device's side: its own journal naming this one, a dial to loopback, the exchange.
  const std::string own_id = state->settings->snapshot()->device_id;
  test::TempDir dir;
  // Paired with this device: its journal records this device's key.
  auto own_pub = wiring->device_keys().vault_device_public_key();
  ASSERT_TRUE(own_pub.ok());
  kst::mesh::DeviceKey own_key{};
  std::copy(own_pub->begin(), own_pub->end(), own_key.begin());
  auto opened = kst::mesh::membership_journal_load_or_create(dir.path(), kPeerId, {{own_id, "this desk", own_key}});
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  ManualClock peer_clock{1'700'000'000'000};
  kst::mesh::MeshState peer_state(peer_clock, nullptr, kPeerId);
  kst::mesh::mesh_attach_membership(peer_state, opened->journal);
  const kst::lan::HandshakeContext ctx{*peer, kPeerId, "other desk"};
  const platform::TcpAddress loopback{"127.0.0.1", runtime->port()};
  auto dialed = lan_dial_session(platform::linux_tcp_network(), {&loopback, 1}, ctx, own_id);
  ASSERT_TRUE(dialed.ok()) << dialed.error().to_string();
  // From 20 on this device proved the key it announced: the starter used the matching device secret.
  EXPECT_EQ((*dialed)->session.peer().version, kst::lan::kLanTopVersion);
  struct Frames final : kst::mesh::MeshSession {
    explicit Frames(kst::lan::Session& s) : s(s) {}
    kst::lan::Session& s;
    Result<Bytes> read_frame() override { return s.receive(kst::mesh::kSnapshotBytesMax); }
    Status write_frame(ByteView payload) override { return s.send(payload); }
  } frames((*dialed)->session);
  const kst::mesh::SessionPeer server{own_id, (*dialed)->session.peer().version, (*dialed)->session.peer().device_key};
  const Status exchanged = kst::mesh::lan_members_exchange_on(frames, peer_state, server, nullptr);
  ASSERT_TRUE(exchanged.ok()) << exchanged.error().to_string();
  EXPECT_EQ(peer_state.snapshot_exchanges.load(), 1u);  // the two journals differed and were traded
  dialed->reset();

  // The program's journal is the one the devices page reads: its file is in the settings folder.
  EXPECT_TRUE(std::filesystem::exists(kst::mesh::membership_journal_path(*folders->config_dir())));
  EXPECT_NE(mesh::membership_journal_open(*state->lan.membership, *folders, *state->settings->snapshot()), nullptr);

  wiring->host().stop_sync_engine();
  EXPECT_EQ(wiring->host().lan_runtime(), nullptr);
  auto again = lan_dial_session(platform::linux_tcp_network(), {&loopback, 1}, ctx, own_id);
  EXPECT_FALSE(again.ok());  // the listener is gone with the runtime
}

// A mesh start (at each engine restart in one run) cuts peers.json to the members while the
// program's peer cache already holds its copy: the cut is made in that copy, so the cache's next
// write keeps it.
TEST_F(StarterFixture, AnEngineStartsCutOfThePeerBookOutlivesTheCachesNextWrite) {
  ASSERT_NO_FATAL_FAILURE(build_lan_wiring());
  const auto file = peerbook::peer_book_path(folders->config_dir());
  ASSERT_TRUE(file);
  auto cache = std::make_shared<peerbook::PeerCache>(file, clock);
  *state->lan.peer_book.lock() = cache;
  const std::uint64_t now = peerbook::unix_now_secs(clock);
  peerbook::PeerBook book;
  book.peers[kPeerId] = {"other desk", {{"10.0.0.1:41952", now, {}, 1}}, now};
  book.peers["0f0f0f0f"] = {"removed desk", {{"10.0.0.3:41952", now, {}, 1}}, now};
  ASSERT_TRUE(peerbook::peer_book_write(*file, book).ok());
  const auto on_disk = [&] { return peerbook::peer_book_load(file, clock); };
  (void)cache->snapshot();  // the running program read the book before this start

  ASSERT_TRUE(wiring->host().start_sync_engine().ok());
  EXPECT_TRUE(log->contains("lan: re-seeding remembered peer " + kPeerId));
  EXPECT_EQ(on_disk().peers.count("0f0f0f0f"), 0u);
  cache->record_success(kPeerId, "other desk", *kst::mesh::parse_socket_address("10.0.0.2:41952"),
                        peerbook::AddressSource::kMdns);
  EXPECT_EQ(on_disk().peers.count("0f0f0f0f"), 0u) << "the cache's write undid the start's cut";
  EXPECT_EQ(on_disk().peers.at(kPeerId).addresses.size(), 2u);
  wiring->host().stop_sync_engine();
}

}  // namespace
}  // namespace kst::desktop::lan
