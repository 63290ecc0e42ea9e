/*
 * Builds the peer status rows by joining peer entries, membership, contact times and dial backoff.
 * mesh_peer_status_collect takes the member ids first, then makes a row for each peer entry it
 * lists, then adds the members that got no row; mesh_peer_status supplies the reach part for both
 * kinds. A poisoned lock counts as holding no data, so rows keep their defaults instead of the
 * call failing.
 */
#include "core/mesh/mesh_status.hpp"

#include <algorithm>

#include "core/json/codec.hpp"

namespace kst::mesh {

json::RecordSpec kst_record(const PeerStatusEntry*) {
  using namespace kst::json;
  using E = PeerStatusEntry;
  return record("PeerStatusEntry", field("device_id", &E::device_id), field("name", &E::name),
                field("online", &E::online), field("trusted", &E::trusted), field("pending", &E::pending),
                field("last_seen_secs", &E::last_seen_secs), field("identity_confirmed", &E::identity_confirmed),
                field("addresses", &E::addresses), field("reach", &E::reach),
                field("last_inbound_secs", &E::last_inbound_secs), field("last_dial_ok_secs", &E::last_dial_ok_secs),
                field("peer_proto", &E::peer_proto));
}

PeerReach mesh_peer_status(MeshState& m, std::string_view id, bool online) {
  PeerContact contact;
  // The contact is copied out, so the lock covers only the lookup. An id without an entry leaves
  // both times empty.
  if (auto l = m.contacts.read(); !l.was_poisoned()) {
    if (const auto it = l->find(std::string(id)); it != l->end()) contact = it->second;
  }
  bool failing = false;
  if (auto l = m.dial_backoff.lock(); !l.was_poisoned()) failing = l->contains(std::string(id));
  // Read once, so both directions are judged against the same instant.
  const auto now = m.clock.monotonic();
  const auto recent = [&](const std::optional<Instant>& t) { return t && now - *t <= kReachRecent; };
  PeerReach r;
  if (contact.last_inbound) r.in_age_secs = mesh_age_secs(m, *contact.last_inbound);
  if (contact.last_dial_ok) r.out_age_secs = mesh_age_secs(m, *contact.last_dial_ok);
  r.version = contact.version;
  const bool in = recent(contact.last_inbound), out = recent(contact.last_dial_ok);
  // Inbound contact outranks a backoff entry: in 100 s ago and out 200 s ago is "two_way", or
  // "inbound_only" while dialing fails. With in 2,000 s ago instead, the same failure gives
  // "unreachable".
  if (in) {
    r.reach = out && !failing ? "two_way" : "inbound_only";
  } else if (out) {
    r.reach = failing ? "unreachable" : "outbound_only";
  } else {
    // "unknown" is left for a peer that is neither online nor in backoff.
    r.reach = failing || online ? "unreachable" : "unknown";
  }
  return r;
}

std::vector<PeerStatusEntry> mesh_peer_status_collect(MeshState& m) {
  std::vector<std::string> members;
  auto journal = mesh_membership_handle(m);
  // The trusted id set stands in only when there is no journal.
  if (journal) {
    members = journal->member_ids();
  } else if (auto l = m.trusted_ids.read(); !l.was_poisoned()) {
    members.assign(l->begin(), l->end());
  }
  std::vector<PeerStatusEntry> rows;
  if (auto l = m.peers.read(); !l.was_poisoned()) {
    for (const auto& [id, p] : *l) {
      // An announcement alone is anyone's claim: it is listed as a device only once something
      // more than announcements made the entry, or for a member (listed below in any case).
      if (mesh_peer_announced_only(p) && std::find(members.begin(), members.end(), id) == members.end()) continue;
      PeerStatusEntry e;
      e.device_id = id;
      e.name = p.name;
      // An id mismatch makes a reachable peer offline here, so its row can also carry a last-seen
      // age.
      e.online = p.reachable && !p.id_mismatch;
      if (!e.online && p.last_seen) e.last_seen_secs = mesh_age_secs(m, *p.last_seen);
      // A mismatch outranks any earlier verification.
      e.identity_confirmed = p.id_mismatch ? "no" : p.last_verified ? "yes" : "never";
      for (const auto& a : mesh_peer_socket_addrs(p)) e.addresses.push_back(socket_address_text(a));
      rows.push_back(std::move(e));
    }
  }
  const auto is_member = [&](const std::string& id) {
    return std::find(members.begin(), members.end(), id) != members.end();
  };
  // Runs after the peers lock is released, so the contact and backoff locks are not taken under
  // it.
  for (auto& e : rows) {
    e.trusted = is_member(e.device_id);
    const auto reach = mesh_peer_status(m, e.device_id, e.online);
    e.reach = reach.reach;
    e.last_inbound_secs = reach.in_age_secs;
    e.last_dial_ok_secs = reach.out_age_secs;
    e.peer_proto = reach.version;
    e.pending = e.trusted ? mesh_pending_count(m, e.device_id) : 0;
  }
  std::optional<JournalState> copy;
  for (const auto& id : members) {
    // Skips members already listed; rows grows in this loop, so a repeated id adds no second row.
    if (std::any_of(rows.begin(), rows.end(), [&](const PeerStatusEntry& e) { return e.device_id == id; })) continue;
    // Copied only once a member needs it, then reused. If the copy fails, the name stays empty and
    // the next member tries again.
    if (journal && !copy) {
      if (auto c = journal->copy(); c.ok()) copy = std::move(*c);
    }
    PeerStatusEntry e;
    e.device_id = id;
    if (copy) {
      if (const auto it = copy->entries.find(id); it != copy->entries.end() && it->second.admission)
        e.name = it->second.admission->name;
    }
    e.trusted = true;
    e.pending = mesh_pending_count(m, id);
    e.identity_confirmed = "never";
    const auto reach = mesh_peer_status(m, id, false);
    e.reach = reach.reach;
    e.last_inbound_secs = reach.in_age_secs;
    e.last_dial_ok_secs = reach.out_age_secs;
    e.peer_proto = reach.version;
    rows.push_back(std::move(e));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
  return rows;
}

}  // namespace kst::mesh
