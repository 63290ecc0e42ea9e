#include "desktop/lan/lan_clip_roads.hpp"

#include <fmt/format.h>

#include <set>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/clip_transfer.hpp"
#include "core/lan/lan_dialer.hpp"
#include "core/lan/markers_exchange.hpp"
#include "core/lan/single_requests.hpp"
#include "core/lan/vv_catchup.hpp"
#include "desktop/usage/usage_recording.hpp"

namespace kst::desktop::lan {

namespace km = kst::mesh;
namespace kl = kst::lan;

namespace {

// The dial's read and write time-outs, and the shorter wait for a push's ack on a kept session.
constexpr std::chrono::milliseconds kSessionIoTimeout{30'000};
constexpr std::chrono::milliseconds kKeptPushWait{2'000};

std::string where(const km::SocketAddress& a) { return km::socket_address_text(a); }

struct RoadContext {
  LanClipRoads& roads;
  const km::PeerAddresses& peer;
  const km::SocketAddress& addr;

  kl::GapSources gaps() const {
    kl::GapSources g;
    if (roads.dial_get) {
      g.from_peer = [this](std::string_view name) { return roads.dial_get(addr, peer.id, name); };
      g.from_others = roads.dial_get;
    }
    return g;
  }

  // The catch-up on a session already open to the peer: by version vector once this device has
  // one, else by name list. `delivered`: the clip the peer has just acknowledged on it, which its
  // vector may not claim yet.
  Status exchange(kl::Session& s, const std::set<std::string>& delivered = {}) const {
    kl::ClipExchange x{s, roads.mesh, *roads.link, roads.reliability};
    if (auto own = roads.link->cached_version_vector()) return kl::lan_sync_vv_exchange(x, *own, gaps(), delivered);
    return kl::lan_sync_exchange(x);
  }
};

// A dial to push clips: counted, and counted again when it fails.
Result<std::unique_ptr<DialedSession>> push_dial(LanClipRoads& r, const km::SocketAddress& a, std::string_view id) {
  reliability_add(r.reliability, Reliability::kDialAttempts);
  auto dialed = r.dial(a, id);
  if (!dialed.ok()) reliability_add(r.reliability, Reliability::kDialFailures);
  return dialed;
}

// A push the peer refused (its Ack said no) is counted; a connection that failed is not the peer's
// answer.
void push_failed(LanClipRoads& r, const Error& e) {
  if (kl::error_is_clip_rejection(e)) reliability_add(r.reliability, Reliability::kPushAckFailed);
}

// A push the peer acknowledged: counted, and the clip's bytes in today's usage.
void push_acked(LanClipRoads& r, const Bytes& bytes) {
  reliability_add(r.reliability, Reliability::kPushAcked);
  if (r.usage) usage::usage_record(*r.usage, "clipboard", "lan", "out", bytes.size(), r.clock->wall_ms() / 1000);
}

// This device's usage rows of the last 45 days, to the peer.
void usage_hand(LanClipRoads& r, const km::SocketAddress& a, std::string_view id) {
  if (!r.usage) return;
  const auto rows = usage::usage_own_rows_since(*r.usage, r.clock->wall_ms() / 1000);
  if (!rows || r.usage_handed->same(id, *rows)) return;
  auto dialed = r.dial(a, id);
  Status st = dialed.ok() ? Status() : Status(std::move(dialed).error());
  if (st.ok()) {
    st = write_op_frame((*dialed)->session, "usage");
    if (st.ok()) st = kl::usage_frame_write((*dialed)->session, as_bytes(*rows));
  }
  if (st.ok()) r.usage_handed->handed(id, *rows);
  if (!st.ok())
    log_at(LogLevel::kDebug, "lan",
           fmt::format("lan: usage rows to {} not sent: {}", log_outside(id), st.error().message()));
}

std::vector<std::pair<std::string, Bytes>> pending_for(LanClipRoads& r, std::string_view peer) {
  auto out = km::mesh_clips_missing_on_peer_pairs(r.mesh, peer,
                                                  [&r](std::string_view name) { return !r.link->deleted(name); });
  // A large clip is cached without its bytes; this device's store has them, or it is gone from
  // here (deleted, trimmed) and is forgotten, so that it no longer counts as work for the dialer.
  std::erase_if(out, [&r](auto& pending) {
    if (!pending.second.empty()) return false;
    auto bytes = r.link->local_clip_by_name(pending.first);
    if (!bytes) {
      km::mesh_clip_forget(r.mesh, pending.first);
      return true;
    }
    pending.second = std::move(*bytes);
    return false;
  });
  return out;
}

// One clip on a connection of its own, address by address; the address that took it, or none.
std::optional<km::SocketAddress> push_one(LanClipRoads& r, const km::PeerAddresses& peer, const std::string& name,
                                          const Bytes& bytes) {
  for (const auto& a : peer.addrs) {
    auto dialed = push_dial(r, a, peer.id);
    if (dialed.ok()) reliability_add(r.reliability, Reliability::kPushSent);
    const Status st =
        dialed.ok() ? kl::lan_push_clip_request((*dialed)->session, name, bytes) : Status(std::move(dialed).error());
    if (st.ok()) {
      push_acked(r, bytes);
      km::mesh_note_peer_has(r.mesh, name, peer.id);
      kl::lan_exchanged(r.mesh, peer.id);
      return a;
    }
    push_failed(r, st.error());
    log_line(fmt::format("lan: push to {} at {} failed: {}", log_outside(peer.id), where(a), st.error().message()));
  }
  return std::nullopt;
}

// Everything the peer still lacks, oldest first; false when a clip reached none of its addresses.
bool deliver_pending(LanClipRoads& r, const km::PeerAddresses& peer, std::string_view line) {
  for (const auto& [name, bytes] : pending_for(r, peer.id)) {
    const auto took = push_one(r, peer, name, bytes);
    if (!took) return false;
    km::mesh_note_dial_ok(r.mesh, peer.id, *took);
    log_line(fmt::format(fmt::runtime(line), name, log_outside(peer.id)));
  }
  return true;
}

Status markers_with(LanClipRoads& r, const km::SocketAddress& addr, std::string_view id, std::string_view payload,
                    bool send_deletes) {
  KST_TRY(auto dialed, r.dial(addr, id));
  kl::ClipExchange x{dialed->session, r.mesh, *r.link};
  return kl::lan_markers_exchange(x, payload, send_deletes);
}

// Whether the pending-deletes ledger still owes the peer a deletion.
bool owes_deletes(LanClipRoads& r, std::string_view id) {
  const auto ledger = km::mesh_deletes_ledger(r.mesh);
  return ledger && !ledger->page(id, 1).empty();
}

// The sweep's marker phase: a window of the marker table that moves on with each sweep, so a peer
// sees the whole table over successive sweeps, and the deletions it is still owed. With nothing to
// send no connection is opened: a peer that has markers sends them in its own sweep and takes this
// device's (empty) answer then.
void markers_sweep(LanClipRoads& r, const km::SocketAddress& addr, std::string_view id) {
  const bool owed = owes_deletes(r, id);
  const bool whole = km::mesh_markers_sorted(r.mesh).size() <= km::kMarkerPage;
  const auto events = km::mesh_markers_page_for_peer(r.mesh, id);
  if (events.empty() && !owed) return;
  auto payload = kl::markers_serialize(events);
  if (!payload.ok()) {
    log_line(fmt::format("lan: encoding marker sweep for {} failed: {}", log_outside(id), payload.error().message()));
    return;
  }
  // A table that fits one page and that the peer took already is not sent again.
  if (whole && !owed && r.markers_handed->same(id, *payload)) return;
  if (Status st = markers_with(r, addr, id, *payload, true); !st.ok())
    log_line(fmt::format("lan: marker sweep to {} failed: {}", log_outside(id), st.error().message()));
  else if (whole)
    r.markers_handed->handed(id, *payload);
}

// Whether the sweep's marker phase would send the peer anything (see markers_sweep).
bool markers_news(LanClipRoads& r, std::string_view id) {
  if (owes_deletes(r, id)) return true;
  const auto all = km::mesh_markers_sorted(r.mesh);
  if (all.empty()) return false;
  if (all.size() > km::kMarkerPage) return true;  // a window that moves on with each sweep
  const auto payload = kl::markers_serialize(all);
  return !payload.ok() || !r.markers_handed->same(id, *payload);
}

// One clip over an open session: "push_sync" and the catch-up after it, which leaves the session
// open for the next push. False (logged, unless `reused`) when the clip did not go through.
bool push_on(LanClipRoads& r, const km::PeerAddresses& peer, const km::SocketAddress& a,
             std::unique_ptr<DialedSession> dialed, const std::string& name, const Bytes& bytes, bool reused) {
  kl::Session& s = dialed->session;
  // Over a dead link an open session would hold the push for the whole 30 s read time-out, where a
  // dial fails at once: its ack gets a short wait, then the usual one for the catch-up.
  Status st = reused ? dialed->stream->set_timeouts(kKeptPushWait, kKeptPushWait) : Status();
  reliability_add(r.reliability, Reliability::kPushSent);
  if (st.ok()) st = write_op_frame(s, "push_sync");
  if (st.ok()) st = kl::lan_push_clip_frames(s, name, bytes);
  if (st.ok() && reused) st = dialed->stream->set_timeouts(kSessionIoTimeout, kSessionIoTimeout);
  if (!st.ok()) {
    push_failed(r, st.error());
    // A kept session the peer has closed meanwhile is not a failure of the peer: a dial follows.
    if (reused)
      log_at(LogLevel::kDebug, "lan",
             fmt::format("lan: open session to {} ended ({}); dialling", log_outside(peer.id), st.error().message()));
    else
      log_line(fmt::format("lan: push to {} at {} failed: {}", log_outside(peer.id), where(a), st.error().message()));
    return false;
  }
  push_acked(r, bytes);
  km::mesh_note_peer_has(r.mesh, name, peer.id);
  kl::lan_exchanged(r.mesh, peer.id);
  km::mesh_note_dial_ok(r.mesh, peer.id, a);
  log_line(fmt::format("lan: pushed {} to {} at {}", name, log_outside(peer.id), where(a)));
  if (reused)
    log_at(LogLevel::kDebug, "lan", fmt::format("lan: push to {} reused the open session", log_outside(peer.id)));
  const RoadContext road{r, peer, a};
  if (Status back = road.exchange(s, {name}); back.ok()) {
    kl::lan_caught_up(r.mesh, peer.id);
    log_line(fmt::format("lan: reverse sync exchange with {} used the push connection", log_outside(peer.id)));
    r.kept->put(peer.id, a, std::move(dialed));
  } else {
    log_line(fmt::format("lan: reverse sync with {} after a successful push failed: {}", log_outside(peer.id),
                         back.error().message()));
  }
  return true;
}

// One clip on the session the last push left open, else address by address on a dial of its
// own; each as "push_sync" with the catch-up after it. True when an address took it.
bool push_caught_up(LanClipRoads& r, const km::PeerAddresses& peer, const std::string& name, const Bytes& bytes) {
  km::SocketAddress at{};
  bool resend = false;
  if (auto open = r.kept->take(peer.id, at)) {
    if (push_on(r, peer, at, std::move(open), name, bytes, true)) return true;
    resend = true;
  }
  for (const auto& a : peer.addrs) {
    if (std::exchange(resend, false)) reliability_add(r.reliability, Reliability::kPushResent);
    auto dialed = push_dial(r, a, peer.id);
    if (!dialed.ok()) {
      log_line(
          fmt::format("lan: push to {} at {} failed: {}", log_outside(peer.id), where(a), dialed.error().message()));
      continue;
    }
    if (push_on(r, peer, a, std::move(*dialed), name, bytes, false)) return true;
  }
  return false;
}

// Gives the claim back; a clip published while it was held would otherwise wait for the next
// sweep, so the peer is claimed again and served while anything is still pending. Each goes out as
// a fresh push does, with the catch-up after it, so a peer far behind is caught up by it too.
void release_draining(LanClipRoads& r, const km::PeerAddresses& peer) {
  for (;;) {
    km::mesh_dial_release(r.mesh, peer.id);
    if (pending_for(r, peer.id).empty() || !km::mesh_dial_claim(r.mesh, peer.id)) return;
    for (auto pending = pending_for(r, peer.id); !pending.empty(); pending = pending_for(r, peer.id)) {
      const auto& [name, bytes] = pending.front();
      if (!push_caught_up(r, peer, name, bytes)) {
        km::mesh_dial_failed(r.mesh, peer.id);
        return;
      }
    }
  }
}

}  // namespace

std::unique_ptr<DialedSession> KeptSessions::take(std::string_view peer, km::SocketAddress& addr) {
  std::unique_ptr<DialedSession> out;
  {
    std::lock_guard l(m_);
    const auto it = open_.find(peer);
    if (it == open_.end()) return nullptr;
    if (std::chrono::steady_clock::now() - it->second.used < kKeptSessionIdle) {
      out = std::move(it->second.session);
      addr = it->second.addr;
    }
    open_.erase(it);
  }
  return out;
}

void KeptSessions::put(std::string peer, km::SocketAddress addr, std::unique_ptr<DialedSession> session) {
  std::unique_ptr<DialedSession> replaced;
  std::lock_guard l(m_);
  auto& slot = open_[std::move(peer)];
  replaced = std::move(slot.session);  // closed after the lock is given back
  slot = Open{std::move(session), addr, std::chrono::steady_clock::now()};
}

void KeptSessions::clear() {
  std::map<std::string, Open, std::less<>> closing;
  std::lock_guard l(m_);
  closing.swap(open_);
}

void LanClipRoads::push(km::PeerAddresses peer, std::string name, Bytes bytes) {
  if (push_caught_up(*this, peer, name, bytes)) return release_draining(*this, peer);
  km::mesh_dial_failed(mesh, peer.id);
}

void LanClipRoads::release(const km::PeerAddresses& peer) { release_draining(*this, peer); }

void LanClipRoads::flush(km::PeerAddresses peer) {
  if (pending_for(*this, peer.id).empty() || !km::mesh_dial_claim(mesh, peer.id)) return;
  if (!deliver_pending(*this, peer, "lan: flushed {} to {} on connect (no sweep wait)")) {
    km::mesh_dial_failed(mesh, peer.id);
    return;
  }
  release_draining(*this, peer);
}

Status LanClipRoads::sync_with_peer(const km::SocketAddress& addr, std::string_view id) {
  KST_TRY(auto dialed, dial(addr, id));
  const km::PeerAddresses peer{std::string(id), {addr}};
  const RoadContext road{*this, peer, addr};
  return road.exchange(dialed->session);
}

bool LastHanded::same(std::string_view peer, std::string_view rows) const {
  std::lock_guard l(m_);
  const auto it = last_.find(peer);
  return it != last_.end() && it->second == std::hash<std::string_view>{}(rows);
}

void LastHanded::handed(std::string_view peer, std::string_view rows) {
  std::lock_guard l(m_);
  last_.insert_or_assign(std::string(peer), std::hash<std::string_view>{}(rows));
}

bool LanClipRoads::catch_up(const km::PeerAddresses& peer) {
  // A clip no address takes ends the redelivery; the catch-up below still runs.
  (void)deliver_pending(*this, peer, "lan: redelivered {} to {}");
  for (const auto& a : peer.addrs) {
    auto done = sync_with_peer(a, peer.id);
    if (done.ok()) {
      km::mesh_note_dial_ok(mesh, peer.id, a);
      kl::lan_caught_up(mesh, peer.id);
      markers_sweep(*this, a, peer.id);
      usage_hand(*this, a, peer.id);
      return true;
    }
    log_line(
        fmt::format("lan: sync_with_peer {} at {} failed: {}", log_outside(peer.id), where(a), done.error().message()));
  }
  return false;
}

bool LanClipRoads::has_news(std::string_view id) {
  if (markers_news(*this, id)) return true;
  if (!usage) return false;
  const auto rows = usage::usage_own_rows_since(*usage, clock->wall_ms() / 1000);
  return rows && !usage_handed->same(id, *rows);
}

bool LanClipRoads::marker_push(const km::PeerAddresses& peer, std::string_view payload) {
  for (const auto& a : peer.addrs) {
    const Status st = markers_with(*this, a, peer.id, payload, false);
    if (st.ok()) return true;
    log_line(
        fmt::format("lan: marker push to {} at {} failed: {}", log_outside(peer.id), where(a), st.error().message()));
  }
  return false;
}

}  // namespace kst::desktop::lan
