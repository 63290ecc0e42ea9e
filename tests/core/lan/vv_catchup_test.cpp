#include "core/lan/vv_catchup.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/lan/clip_handlers.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/memory_engine_link.hpp"

namespace kst::lan {
namespace {

std::string vv_clip(std::string_view device, std::uint64_t t) {
  return format::clip_file_name_build({1'700'000'000'000 + t, std::string(device), "abcd"});
}

struct VvSide {
  explicit VvSide(std::string id) : mesh(system_clock(), {}, std::move(id)) {}
  mesh::MeshState mesh;
  std::shared_ptr<test::MemoryEngineLink> link = std::make_shared<test::MemoryEngineLink>();
};

// Server S and client C: S holds s1, s2; C holds c1; the client runs sync_vv with its gap fetch
// answered from S's own clips (as a "get" to it would be).
struct VvRun {
  VvRun() {
    server.link->hold("5e5e5e5e", 1, vv_clip("5e5e5e5e", 1), to_bytes("s1"));
    server.link->hold("5e5e5e5e", 2, vv_clip("5e5e5e5e", 2), to_bytes("s2"));
    client.link->hold("c1c1c1c1", 1, vv_clip("c1c1c1c1", 1), to_bytes("c1"));
    // The client's index knows the server's names (from its sync location's listing), not the clips.
    client.link->index["5e5e5e5e"] = {{1, vv_clip("5e5e5e5e", 1)}, {2, vv_clip("5e5e5e5e", 2)}};
  }
  Status run() {
    auto p = test::stream_pair();
    RequestHandlers handlers;
    EXPECT_TRUE(lan_clip_handlers_add(handlers, server.mesh, server.link).ok());
    std::thread srv([&] {
      Session s(*p.b, PeerHello{"c1c1c1c1", "c", version, std::nullopt}, std::nullopt);
      lan_dispatch_request(s, handlers);
      p.b->shutdown();
    });
    Session s(*p.a, PeerHello{"5e5e5e5e", "s", version, std::nullopt}, std::nullopt);
    ClipExchange x{s, client.mesh, *client.link};
    GapSources gaps;
    gaps.from_peer = [this](std::string_view name) -> Result<std::optional<Bytes>> {
      ++fetches;
      return server.link->local_clip_by_name(name);
    };
    const Status st = lan_sync_vv_exchange(x, *client.link->cached_version_vector(), gaps, delivered);
    p.a->shutdown();
    srv.join();
    return st;
  }
  std::uint32_t version = mesh::kDeviceKeyVersion;
  std::set<std::string> delivered;  // what the client pushed on the connection just before
  VvSide server{"5e5e5e5e"};
  VvSide client{"c1c1c1c1"};
  int fetches = 0;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The server pushes what the client lacks and the client repairs the server on the same
// connection, so nothing is left for the gap fetch.
TEST(LanVvCatchUp, EachEndSendsWhatTheOtherLacks) {
  VvRun r;
  ASSERT_TRUE(r.run().ok());
  EXPECT_EQ(sorted(r.client.link->received_names()),
            (std::vector<std::string>{vv_clip("5e5e5e5e", 1), vv_clip("5e5e5e5e", 2)}));
  EXPECT_EQ(r.fetches, 0);
  EXPECT_EQ(r.server.link->received_names(), std::vector<std::string>{vv_clip("c1c1c1c1", 1)});
  // Both ends kept the other's vector.
  EXPECT_TRUE(r.server.link->peer_vectors().contains("c1c1c1c1"));
  EXPECT_TRUE(r.client.link->peer_vectors().contains("5e5e5e5e"));
}

// The clip the server acknowledged on this connection just before (a push) is not sent again,
// although the vector the server sent does not claim it yet.
TEST(LanVvCatchUp, TheClipJustPushedOnTheConnectionIsNotSentAgain) {
  VvRun r;
  r.delivered = {vv_clip("c1c1c1c1", 1)};
  ASSERT_TRUE(r.run().ok());
  EXPECT_TRUE(r.server.link->received_names().empty());
  EXPECT_EQ(r.client.link->received_names().size(), 2u);
}

TEST(LanVvCatchUp, DeletedNamesAreNeverSentAndGapsLogWhenUnavailable) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  VvRun r;
  const std::string gone = vv_clip("5e5e5e5e", 2);
  mesh::mesh_clip_store(r.server.mesh, gone, to_bytes("s2"), true);
  r.server.link->erase(gone);
  ASSERT_TRUE(r.run().ok());
  set_log_sink(previous);
  EXPECT_EQ(r.client.link->received_names(), std::vector<std::string>{vv_clip("5e5e5e5e", 1)});
  // The deleted clip is not pushed; the client's gap fetch asks for it and the server has none.
  EXPECT_EQ(r.fetches, 1);

  // A gap the peer cannot serve, with no other peer: the line, and the exchange still succeeds.
  VvRun miss;
  miss.server.link->local.erase(vv_clip("5e5e5e5e", 2));
  auto log2 = std::make_shared<MemoryLogSink>();
  previous = set_log_sink(log2);
  ASSERT_TRUE(miss.run().ok());
  set_log_sink(previous);
  EXPECT_TRUE(log2->contains("lan: gap clip " + vv_clip("5e5e5e5e", 2) + " not available from any peer yet"));
}

}  // namespace
}  // namespace kst::lan
