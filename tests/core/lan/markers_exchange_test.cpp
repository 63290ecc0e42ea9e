/*
 * Runs the marker exchange between two in-memory meshes over a connected stream pair: the client
 * end calls lan_markers_exchange while a second thread serves the same connection through
 * lan_dispatch_request. Marker events can travel in both directions, and the client's owed
 * deletions follow when the flag asks for them. Outcomes are read from the markers each engine
 * link took, the rows left in the ledger and the captured log. Trust, ledger contents and the
 * server link's switch must be set before the run, because the exchange depends on them while it
 * is under way.
 */
#include "core/lan/markers_exchange.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/lan/clip_handlers.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/memory_engine_link.hpp"

namespace kst::lan {
namespace {

// Names that differ only in their time: t is added to the base, so marked_clip(3) carries
// 1'700'000'000'003.
std::string marked_clip(std::uint64_t t) {
  return format::clip_file_name_build({1'700'000'000'000 + t, "0a0b0c0d", "abcd"});
}

// Owed deletions in memory, for one peer.
struct OwedLedger final : mesh::DeletesLedger {
  // Does nothing, because the tests fill rows directly and expect to find just what they put
  // there, less what the exchange removed.
  void record(const std::vector<std::string>&, std::string_view, std::uint64_t) override {}
  void clear_peer(std::string_view) override { rows.clear(); }
  // Copies rows from the front. The min keeps the end iterator inside the vector: a limit of 100
  // with 2 rows gives 2, and an empty ledger gives an empty page.
  std::vector<mesh::OwedDelete> page(std::string_view, std::uint64_t limit) override {
    std::lock_guard l(m);
    return {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, rows.size()))};
  }
  void remove(std::string_view, const std::vector<std::string>& names) override {
    std::lock_guard l(m);
    // Matches on the name alone, so rows of the same name would go together; a name without a row
    // changes nothing.
    std::erase_if(rows, [&](const auto& r) { return std::find(names.begin(), names.end(), r.name) != names.end(); });
  }
  std::mutex m;
  std::vector<mesh::OwedDelete> rows;
};

struct MarkerSide {
  explicit MarkerSide(std::string id) : mesh(clock, {}, std::move(id)) {}
  // Declared before mesh, whose constructor takes it: members are initialised in declaration
  // order.
  ManualClock clock{1'800'000'000'000};
  mesh::MeshState mesh;
  std::shared_ptr<test::MemoryEngineLink> link = std::make_shared<test::MemoryEngineLink>();
};

// Client C runs the exchange against server S's dispatcher; each trusts the other.
struct MarkerRun {
  MarkerRun() {
    mesh::mesh_set_trust(server.mesh, "c1c1c1c1", true);
    mesh::mesh_set_trust(client.mesh, "5e5e5e5e", true);
  }
  void run(std::string_view payload, bool send_deletes) {
    auto p = test::stream_pair();
    RequestHandlers handlers;
    ASSERT_TRUE(lan_clip_handlers_add(handlers, server.mesh, server.link).ok());
    // The two ends wait for each other's frames, so the server needs a thread of its own.
    std::thread srv([&] {
      // The hello names the other end, so the server looks up c1c1c1c1, the id its mesh trusts.
      Session s(*p.b, PeerHello{"c1c1c1c1", "c", version, std::nullopt}, std::nullopt);
      lan_dispatch_request(s, handlers);
      p.b->shutdown();
    });
    Session s(*p.a, PeerHello{"5e5e5e5e", "s", version, std::nullopt}, std::nullopt);
    ClipExchange x{s, client.mesh, *client.link};
    // EXPECT rather than ASSERT: returning here would skip the join, and destroying a joinable
    // thread terminates the process.
    EXPECT_TRUE(lan_markers_exchange(x, payload, send_deletes).ok());
    p.a->shutdown();
    // After the join the server's results are complete, and the locals its thread refers to may go
    // out of scope.
    srv.join();
  }
  std::uint32_t version = mesh::kDeviceKeyVersion;
  MarkerSide server{"5e5e5e5e"};
  MarkerSide client{"c1c1c1c1"};
};

std::string events_payload(const std::vector<MarkerEvent>& events) { return *markers_serialize(events); }

// The server takes the client's events, the client the server's reply, and the owed deletions go
// over, confirmed and so removed from the ledger; without the flag they stay owed.
TEST(LanMarkersExchange, EventsGoBothWaysThenTheOwedDeletions) {
  const MarkerEvent pin{marked_clip(1), "pin", 1'799'999'000'000};
  const MarkerEvent del{marked_clip(2), "del", 1'799'999'000'001};
  for (const bool send_deletes : {true, false}) {
    SCOPED_TRACE(send_deletes ? "with the owed deletions" : "events only");
    MarkerRun r;
    mesh::mesh_record_marker(r.server.mesh, del);
    auto ledger = std::make_shared<OwedLedger>();
    ledger->rows = {{marked_clip(3), 1'799'999'000'002}, {marked_clip(4), 1'799'999'000'003}};
    mesh::mesh_attach_ledger(r.client.mesh, ledger);
    r.run(events_payload({pin}), send_deletes);
    std::vector<MarkerEvent> at_server{pin};
    // Owed rows arrive as "del" events with their own times, after the pin: i = 3 gives
    // 1'799'999'000'002 and i = 4 gives 1'799'999'000'003, as in the ledger above.
    if (send_deletes)
      for (std::uint64_t i : {3u, 4u}) at_server.push_back({marked_clip(i), "del", 1'799'999'000'000 + i - 1});
    EXPECT_EQ(r.server.link->markers, at_server);
    EXPECT_EQ(r.client.link->markers, std::vector<MarkerEvent>{del});
    EXPECT_EQ(ledger->rows.size(), send_deletes ? 0u : 2u);
  }
}

TEST(LanMarkersExchange, DeletesStayOwedUntilTheLoopTakesThem) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  MarkerRun r;
  r.server.link->takes_markers = false;  // its sync loop is not running
  auto ledger = std::make_shared<OwedLedger>();
  // The second name cannot be read as a clip name, so that row is dropped while the first one
  // waits for a confirmation.
  ledger->rows = {{marked_clip(5), 1'799'999'000'000}, {"not a clip name", 1'799'999'000'000}};
  mesh::mesh_attach_ledger(r.client.mesh, ledger);
  ReliabilityCounters counters;
  r.client.mesh.reliability = &counters;
  r.run("", true);
  set_log_sink(previous);
  EXPECT_EQ(counters.get(Reliability::kDeleteLedgerDropped), 1u) << "the undeliverable row is counted as dropped";
  EXPECT_EQ(ledger->rows, (std::vector<mesh::OwedDelete>{{marked_clip(5), 1'799'999'000'000}}));
  EXPECT_TRUE(log->contains("lan: dropped 1 undeliverable pending delete(s) for 5e5e5e5e"));
  EXPECT_TRUE(log->contains("lan: 5e5e5e5e confirmed none of 1 pending delete(s)"));
}

TEST(LanMarkersExchange, EventsAreBelievedOnlyFromTrustedMembers) {
  const MarkerEvent pin{marked_clip(6), "pin", 1'799'999'000'000};
  {  // a reply from a peer this device does not trust changes nothing here
    MarkerRun r;
    // Only the client's trust is withdrawn; the server still trusts the client.
    mesh::mesh_set_trust(r.client.mesh, "5e5e5e5e", false);
    mesh::mesh_record_marker(r.server.mesh, pin);
    r.run("", false);
    EXPECT_TRUE(r.client.link->markers.empty());
  }
  {  // an event a day ahead is left out, the others are taken
    MarkerRun ahead;
    // The server's clock stands at 1'800'000'000'000, so the first event lies 86'400'000 ms (24
    // hours) ahead, while pin is 1'000'000 ms old.
    ahead.run(events_payload({{marked_clip(7), "pin", 1'800'000'000'000 + 86'400'000}, pin}), false);
    EXPECT_EQ(ahead.server.link->markers, std::vector<MarkerEvent>{pin});
  }
}

}  // namespace
}  // namespace kst::lan
