#include "core/lan/clip_transfer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/lan/clip_handlers.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/single_requests.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/memory_engine_link.hpp"

namespace kst::lan {
namespace {

std::string clip_name(std::uint64_t t, std::string_view device = "0a0b0c0d") {
  return format::clip_file_name_build({1'700'000'000'000 + t, std::string(device), "abcd"});
}

crypto::Key32 filled_key(std::uint8_t b) {
  crypto::Key32 k;
  std::fill(std::begin(k.bytes), std::end(k.bytes), b);
  return k;
}

// One device of a transfer: its mesh cache and desktop link.
struct ClipSide {
  explicit ClipSide(std::string id) : mesh(system_clock(), {}, std::move(id)) {}
  mesh::MeshState mesh;
  std::shared_ptr<test::MemoryEngineLink> link = std::make_shared<test::MemoryEngineLink>();
};

// A connection at `version` whose server runs the dispatcher with the clip handlers and whose
// client is the test, writing and reading frames itself (sealed at 20, as a real session is).
struct ClipWire {
  explicit ClipWire(std::uint32_t version) : version(version), pair(test::stream_pair()) {
    std::optional<SessionKeys> ckeys, skeys;
    if (version >= kLanProvedKeyVersion) {
      ckeys = SessionKeys{filled_key(1), filled_key(2)};
      skeys = SessionKeys{filled_key(2), filled_key(1)};
    }
    client.emplace(*pair.a, PeerHello{server.mesh.self_id, "server", version, std::nullopt}, std::move(ckeys));
    session.emplace(*pair.b, PeerHello{near.mesh.self_id, "client", version, std::nullopt}, std::move(skeys));
    EXPECT_TRUE(lan_clip_handlers_add(handlers, server.mesh, server.link).ok());
    thread = std::thread([this] {
      lan_dispatch_request(*session, handlers);
      pair.b->shutdown();
    });
  }
  ~ClipWire() { finish(); }
  // The client is done: the server sees the end of the stream and its handler returns.
  void finish() {
    if (!thread.joinable()) return;
    pair.a->shutdown();
    thread.join();
  }
  ClipExchange near_exchange() { return ClipExchange{*client, near.mesh, *near.link}; }

  std::uint32_t version;
  ClipSide server{"5e5e5e5e"};
  ClipSide near{"c1c1c1c1"};
  test::StreamPair pair;
  RequestHandlers handlers;
  std::optional<Session> client;
  std::optional<Session> session;
  std::thread thread;
};

const std::string kServerClip = clip_name(1, "5e5e5e5e");
const std::string kNearClip = clip_name(2, "c1c1c1c1");

TEST(LanClipTransfer, EveryOperationAtTheSessionVersionsMembersSpeak) {
  // Every session a member is served in names its operation (a request frame comes first), and a
  // "sync" or a push's pull runs both ways.
  for (const std::uint32_t v : {mesh::kDeviceKeyVersion, kLanTopVersion}) {
    SCOPED_TRACE("version " + std::to_string(v));
    {  // get: from the cache, and from this device's clips when the cache lacks it
      ClipWire w(v);
      mesh::mesh_clip_store(w.server.mesh, kServerClip, to_bytes("cached"), true);
      ASSERT_TRUE(write_op_frame(*w.client, "get").ok());
      auto got = get_by_name_client(*w.client, kServerClip);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, std::optional<Bytes>(to_bytes("cached")));
    }
    {  // sync: the server's clip comes back, the client's goes to the server
      ClipWire w(v);
      mesh::mesh_clip_store(w.server.mesh, kServerClip, to_bytes("srv"), true);
      mesh::mesh_clip_store(w.near.mesh, kNearClip, to_bytes("near"), true);
      auto x = w.near_exchange();
      ASSERT_TRUE(lan_sync_exchange(x).ok());
      w.finish();
      EXPECT_EQ(w.near.link->received_names(), std::vector<std::string>{kServerClip});
      EXPECT_EQ(w.server.link->received_names(), std::vector<std::string>{kNearClip});
      EXPECT_EQ(mesh::mesh_pending_count(w.server.mesh, w.near.mesh.self_id), 0u);
    }
    {  // push_sync: a clip then a pull
      ClipWire w(v);
      mesh::mesh_clip_store(w.server.mesh, kServerClip, to_bytes("srv"), true);
      mesh::mesh_clip_store(w.near.mesh, kNearClip, to_bytes("pushed"), true);  // published here before the push
      ASSERT_TRUE(write_op_frame(*w.client, "push_sync").ok());
      ASSERT_TRUE(lan_push_clip_frames(*w.client, kNearClip, as_bytes("pushed")).ok());
      auto x = w.near_exchange();
      ASSERT_TRUE(lan_sync_exchange(x).ok());
      w.finish();
      EXPECT_EQ(w.server.link->received_names(), std::vector<std::string>{kNearClip});
      EXPECT_EQ(w.near.link->received_names(), std::vector<std::string>{kServerClip});
    }
    {  // the push loop ("push"): each Ack follows caching and hand-off
      ClipWire w(v);
      const std::vector<std::string> names{clip_name(3), clip_name(4)};
      ASSERT_TRUE(write_op_frame(*w.client, "push").ok());
      for (const auto& n : names) {
        ASSERT_TRUE(lan_push_clip_frames(*w.client, n, as_bytes(n)).ok());
        EXPECT_EQ(w.server.link->received_names().back(), n);
        EXPECT_TRUE(mesh::mesh_clip_lookup(w.server.mesh, n));
      }
      w.finish();
      EXPECT_EQ(w.server.link->received_names(), names);
    }
  }
}

TEST(LanClipTransfer, ALargeClipCachedWithoutItsBytesIsServedFromThisDevice) {
  // Over the cache's bound for bytes it keeps: listed and counted, its bytes read from the store.
  const Bytes large(mesh::kClipCacheKeptBytesMax + 1, std::uint8_t{7});
  const std::string kLarge = clip_name(5, "5e5e5e5e");
  for (const std::string op : {"get", "sync"}) {
    SCOPED_TRACE(op);
    ClipWire w(kLanTopVersion);
    mesh::mesh_clip_store(w.server.mesh, kServerClip, to_bytes("small"), true);
    mesh::mesh_clip_store(w.server.mesh, kLarge, large, true);
    w.server.link->hold("5e5e5e5e", 5, kLarge, large);
    EXPECT_TRUE(mesh::mesh_clip_cached(w.server.mesh, kLarge));
    EXPECT_FALSE(mesh::mesh_clip_lookup(w.server.mesh, kLarge));
    EXPECT_EQ(mesh::mesh_clip_lookup(w.server.mesh, kServerClip), std::optional<Bytes>(to_bytes("small")));
    EXPECT_EQ(w.server.mesh.clip_cache.read()->total_bytes, large.size() + 5);
    EXPECT_EQ(mesh::mesh_pending_count(w.server.mesh, w.near.mesh.self_id), 2u);
    if (op == "get") {
      ASSERT_TRUE(write_op_frame(*w.client, "get").ok());
      auto got = get_by_name_client(*w.client, kLarge);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, std::optional<Bytes>(large));
      continue;
    }
    auto x = w.near_exchange();
    ASSERT_TRUE(lan_sync_exchange(x).ok());
    w.finish();
    std::lock_guard l(w.near.link->m);
    ASSERT_EQ(w.near.link->received.size(), 2u);
    EXPECT_EQ(w.near.link->received[1], (std::pair<std::string, Bytes>{kLarge, large}));
    EXPECT_EQ(mesh::mesh_pending_count(w.server.mesh, w.near.mesh.self_id), 0u);
    // The receiver caches it the same way: listed, its bytes handed on whole.
    EXPECT_TRUE(mesh::mesh_clip_cached(w.near.mesh, kLarge));
    EXPECT_FALSE(mesh::mesh_clip_lookup(w.near.mesh, kLarge));
  }
}

TEST(LanClipTransfer, FramesKeepTheirForms) {
  // A push is its request frame, then ClipMeta and the body.
  {
    const std::uint32_t v = mesh::kDeviceKeyVersion;
    auto p = test::stream_pair();
    Session s(*p.a, PeerHello{"5e5e5e5e", "s", v, std::nullopt}, std::nullopt);
    std::thread peer([&] {
      Session srv(*p.b, PeerHello{"c1c1c1c1", "c", v, std::nullopt}, std::nullopt);
      auto op = lan_read_op_frame(srv);
      EXPECT_TRUE(op.ok() && op->op == "push");
      auto meta = srv.receive(kFrameMax);
      ASSERT_TRUE(meta.ok());
      EXPECT_EQ(to_string(*meta), R"({"name":")" + kNearClip + R"(","size":2})");
      auto body = srv.receive(kFrameMax);
      ASSERT_TRUE(body.ok());
      EXPECT_EQ(to_string(*body), "hi");
      ASSERT_TRUE(srv.send(as_bytes(R"({"ok":false,"msg":"full"})")).ok());
    });
    const Status st = lan_push_clip_request(s, kNearClip, as_bytes("hi"));
    peer.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "lan protocol error: peer rejected clip: full");
    EXPECT_TRUE(error_is_clip_rejection(st.error()));
  }
}

TEST(LanClipTransfer, ServersRefuseAndLogWhatTheyMust) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);

  {  // get: a 513-byte name is not looked up, a 512-byte one is; a deleted name leaves the cache
    ClipWire w(19);
    const std::string long_name(kGetNameMax, 'a');
    w.server.link->local[long_name] = to_bytes("x");
    w.server.link->local[long_name + "a"] = to_bytes("x");
    ASSERT_TRUE(write_op_frame(*w.client, "get").ok());
    auto got = get_by_name_client(*w.client, long_name + "a");
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(*got);
    w.finish();
    ClipWire w2(19);
    w2.server.link->local[long_name] = to_bytes("x");
    ASSERT_TRUE(write_op_frame(*w2.client, "get").ok());
    EXPECT_TRUE(*get_by_name_client(*w2.client, long_name));
    w2.finish();
    ClipWire w3(19);
    mesh::mesh_clip_store(w3.server.mesh, kServerClip, to_bytes("gone"), true);
    w3.server.link->erase(kServerClip);
    ASSERT_TRUE(write_op_frame(*w3.client, "get").ok());
    EXPECT_FALSE(*get_by_name_client(*w3.client, kServerClip));
    w3.finish();
    EXPECT_FALSE(mesh::mesh_clip_lookup(w3.server.mesh, kServerClip));
  }
  {  // sync never sends a deleted name, and a HaveList naming every clip gets only "done"
    ClipWire w(17);
    mesh::mesh_clip_store(w.server.mesh, kServerClip, to_bytes("srv"), true);
    mesh::mesh_clip_store(w.server.mesh, clip_name(9), to_bytes("del"), true);
    w.server.link->erase(clip_name(9));
    ASSERT_TRUE(write_op_frame(*w.client, "sync").ok());
    auto clips = lan_receive_sync_clips(*w.client, {kServerClip});
    ASSERT_TRUE(clips.ok());
    EXPECT_TRUE(clips->empty());
    w.finish();
    EXPECT_FALSE(mesh::mesh_clip_lookup(w.server.mesh, clip_name(9)));
  }
  {  // push_sync: a close before the clip, a request that is not a pull
    ClipWire w(18);
    ASSERT_TRUE(write_op_frame(*w.client, "push_sync").ok());
    w.finish();
    EXPECT_TRUE(
        log->contains("lan: push-sync from c1c1c1c1 failed: lan protocol error: push-sync ended before a clip"));
    ClipWire w2(18);
    ASSERT_TRUE(write_op_frame(*w2.client, "push_sync").ok());
    ASSERT_TRUE(lan_push_clip_frames(*w2.client, kNearClip, {}).ok());  // an empty clip is taken
    ASSERT_TRUE(write_op_frame(*w2.client, "markers").ok());
    w2.finish();
    EXPECT_EQ(w2.server.link->received_names(), std::vector<std::string>{kNearClip});
    EXPECT_TRUE(
        log->contains("lan: push-sync from c1c1c1c1 failed: lan protocol error: push-sync expected a pull request"));
  }
  {  // a size that is not the body's is answered and ends the loop; a clean close logs nothing
    ClipWire w(12);
    ASSERT_TRUE(write_op_frame(*w.client, "push").ok());
    ASSERT_TRUE(w.client->send(as_bytes(json::record_encode(ClipMeta{kNearClip, 5}))).ok());
    ASSERT_TRUE(w.client->send(as_bytes("abc")).ok());
    auto ack = w.client->receive(kFrameMax);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(to_string(*ack), R"({"ok":false,"msg":"size mismatch"})");
    w.finish();
    EXPECT_TRUE(log->contains("lan: receive from c1c1c1c1 failed: lan protocol error: clip size mismatch"));
    ClipWire w2(12);
    ASSERT_TRUE(write_op_frame(*w2.client, "push").ok());
    w2.finish();
  }
  set_log_sink(previous);
  for (const auto& line : log->lines()) EXPECT_EQ(line.find("receive from c1c1c1c1 failed: io"), std::string::npos);
}

}  // namespace
}  // namespace kst::lan
