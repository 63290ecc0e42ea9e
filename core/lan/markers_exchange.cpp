#include "core/lan/markers_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/capped_frames.hpp"
#include "core/lan/frame.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

namespace {

std::uint64_t now_ms(mesh::MeshState& m) {
  const std::int64_t wall = m.clock.wall_ms();
  return wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
}

// The pages of deletions owed to the peer, until one is not wholly confirmed.
void send_owed_deletes(ClipExchange& x, mesh::DeletesLedger& ledger) {
  for (std::size_t page_no = 0; page_no < kDeletesPagesMax; ++page_no) {
    const auto rows = ledger.page(x.peer(), kDeletesPageMax);
    if (rows.empty()) return;
    const std::uint64_t now = now_ms(x.mesh);
    DeletesPage page;
    std::vector<std::string> dropped;
    for (const auto& r : rows) {
      if (!marker_event_is_valid(MarkerEvent{r.name, "del", r.ts_ms}, now)) {
        dropped.push_back(r.name);
        continue;
      }
      page.names.push_back(r.name);
      page.ts.push_back(r.ts_ms);
    }
    if (!dropped.empty()) {
      log_line(fmt::format("lan: dropped {} undeliverable pending delete(s) for {}", dropped.size(), x.shown_peer()));
      ledger.remove(x.peer(), dropped);
      reliability_add(x.mesh.reliability, Reliability::kDeleteLedgerDropped, dropped.size());
    }
    if (page.names.empty()) continue;
    const Status sent = [&]() -> Status {
      KST_TRY(const std::string encoded, deletes_page_serialize(page));
      KST_TRY_STATUS(write_op_frame(x.session, "deletes_pending"));
      return x.session.send(as_bytes(encoded));
    }();
    if (!sent.ok()) {
      log_line(fmt::format("lan: pending-delete page to {} failed: {}", x.shown_peer(), sent.error().message()));
      return;
    }
    auto ack = [&]() -> Result<DeletesAck> {
      KST_TRY(const Bytes frame, lan_receive_capped(x.session, kDeletesFrameMax, "oversized deletes frame"));
      return deletes_ack_read(frame);
    }();
    if (!ack.ok()) {
      log_line(fmt::format("lan: pending-delete ack from {} failed: {}", x.shown_peer(), ack.error().message()));
      return;
    }
    // Only names of this page count: a name the peer invents confirms nothing.
    const std::set<std::string> offered(page.names.begin(), page.names.end());
    std::vector<std::string> confirmed;
    for (const auto& n : ack->applied)
      if (offered.contains(n) && std::find(confirmed.begin(), confirmed.end(), n) == confirmed.end())
        confirmed.push_back(n);
    if (confirmed.empty()) {
      log_line(fmt::format("lan: {} confirmed none of {} pending delete(s)", x.shown_peer(), page.names.size()));
      return;
    }
    ledger.remove(x.peer(), confirmed);
    log_line(fmt::format("lan: {} confirmed {} of {} pending delete(s)", x.shown_peer(), confirmed.size(),
                         page.names.size()));
    if (confirmed.size() < page.names.size()) return;
  }
}

}  // namespace

bool lan_session_may_change_history(mesh::MeshState& m, const PeerHello& peer) {
  return mesh::mesh_is_trusted(m, peer.device);
}

std::vector<std::string> lan_apply_markers(ClipExchange& x, const std::vector<MarkerEvent>& events) {
  const std::uint64_t now = now_ms(x.mesh);
  std::vector<MarkerEvent> valid;
  for (const auto& e : events)
    if (marker_event_is_valid(e, now)) valid.push_back(e);
  if (valid.empty()) return {};
  if (!lan_session_may_change_history(x.mesh, x.session.peer())) {
    log_at(LogLevel::kDebug, "lan",
           fmt::format("lan: {} marker event(s) from {} not believed: not a trusted member", valid.size(),
                       x.shown_peer()));
    return {};
  }
  for (const auto& e : valid) mesh::mesh_record_marker(x.mesh, e);
  if (!x.link.hand_markers(valid)) return {};
  std::vector<std::string> names;
  for (const auto& e : valid) names.push_back(e.name);
  return names;
}

void lan_apply_markers_payload(ClipExchange& x, ByteView payload) {
  auto events = markers_read(payload, x.peer(), now_ms(x.mesh));
  if (!events.ok()) {
    log_line(events.error().message());
    return;
  }
  (void)lan_apply_markers(x, *events);
}

Status lan_serve_markers(ClipExchange& x) {
  // The reply is taken before anything of the peer's is applied.
  const auto reply = mesh::mesh_markers_page(x.mesh);
  if (auto frame = lan_receive_capped(x.session, kMarkersFrameMax, "oversized markers frame"); frame.ok())
    lan_apply_markers_payload(x, *frame);
  else
    log_line(fmt::format("lan: receiving markers from {} failed: {}", x.shown_peer(), frame.error().message()));
  if (auto encoded = markers_serialize(reply); !encoded.ok()) {
    log_line(fmt::format("lan: encoding markers reply for {} failed: {}", x.shown_peer(), encoded.error().message()));
  } else if (Status st = x.session.send(as_bytes(*encoded)); !st.ok()) {
    log_line(fmt::format("lan: markers reply to {} failed: {}", x.shown_peer(), st.error().message()));
  }
  for (std::size_t page_no = 0; page_no < kDeletesPagesMax; ++page_no) {
    auto op = lan_read_op_frame(x.session);
    if (!op.ok() || op->op != "deletes_pending") return {};
    auto page = [&]() -> Result<DeletesPage> {
      KST_TRY(const Bytes frame, lan_receive_capped(x.session, kDeletesFrameMax, "oversized deletes frame"));
      return deletes_page_read(frame);
    }();
    if (!page.ok()) {
      log_line(
          fmt::format("lan: receiving pending deletes from {} failed: {}", x.shown_peer(), page.error().message()));
      return {};
    }
    std::vector<MarkerEvent> events;
    for (std::size_t i = 0; i < page->names.size(); ++i) events.push_back({page->names[i], "del", page->ts[i]});
    const Status acked = [&]() -> Status {
      KST_TRY(const std::string encoded, deletes_ack_serialize(DeletesAck{lan_apply_markers(x, events)}));
      return x.session.send(as_bytes(encoded));
    }();
    if (!acked.ok()) {
      log_line(fmt::format("lan: pending-delete ack to {} failed: {}", x.shown_peer(), acked.error().message()));
      return {};
    }
  }
  return {};
}

Status lan_markers_exchange(ClipExchange& x, std::string_view payload, bool send_deletes) {
  KST_TRY_STATUS(write_op_frame(x.session, "markers"));
  if (payload.size() > kMarkersFrameMax) return lan_protocol_error("markers frame too large");
  KST_TRY_STATUS(x.session.send(as_bytes(payload)));
  if (auto reply = lan_receive_capped(x.session, kMarkersFrameMax, "oversized markers frame"); reply.ok())
    lan_apply_markers_payload(x, *reply);
  else
    log_line(fmt::format("lan: markers reply from {} failed: {}", x.shown_peer(), reply.error().message()));
  if (send_deletes)
    if (auto ledger = mesh::mesh_deletes_ledger(x.mesh)) send_owed_deletes(x, *ledger);
  return {};
}

}  // namespace kst::lan
