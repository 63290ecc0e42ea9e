#include "core/mesh/membership_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/base/encoding.hpp"
#include "core/crypto/blake3.hpp"
#include "core/mesh/device_id.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::mesh {

std::string membership_error_text(const MembershipError& e) {
  switch (e.code) {
    case MembershipErrorCode::kNotMeshId:
      return "membership: not a mesh device id";
    case MembershipErrorCode::kSelfEntry:
      return "membership: an entry may not be about this device itself";
    case MembershipErrorCode::kJournalFull:
      return fmt::format("membership: journal is full ({} devices)", kJournalEntriesMax);
    case MembershipErrorCode::kTooManyRemovers:
      return "membership: too many distinct removers for one device";
    case MembershipErrorCode::kCounterExhausted:
      return "membership: removal counter exhausted";
    case MembershipErrorCode::kSnapshotTooLarge:
      return fmt::format("membership: snapshot of {} bytes exceeds {}", e.size, kSnapshotBytesMax);
    case MembershipErrorCode::kMalformedSnapshot:
      return fmt::format("membership: malformed snapshot: {}", e.reason);
    case MembershipErrorCode::kSenderNotTrusted:
      return "membership: sender is not a trusted member";
  }
  return "membership: unknown error";
}

Error membership_error(MembershipError e) {
  std::string text = membership_error_text(e);
  return Error::of(std::move(e), std::move(text));
}
Error membership_error(MembershipErrorCode code) { return membership_error(MembershipError{code, 0, {}}); }

namespace {

Error malformed_snapshot(std::string reason) {
  return membership_error(MembershipError{MembershipErrorCode::kMalformedSnapshot, 0, std::move(reason)});
}

// The three checks every counter map entry gets, removals and seen alike.
Status counter_map_check(const CounterMap& counters, std::string_view entry_id) {
  for (const auto& [remover, n] : counters) {
    if (!is_mesh_device_id(remover)) return malformed_snapshot("remover is not a mesh device id");
    if (remover == entry_id) return malformed_snapshot("device listed as its own remover");
    if (n < 1 || n > kRemovalCounterMax) return malformed_snapshot("removal count out of range");
  }
  return {};
}

Result<MembershipEntry> entry_from_wire(WireEntry w) {
  if (!is_mesh_device_id(w.id)) return malformed_snapshot("entry id is not a mesh device id");
  MembershipEntry e;
  if (!w.device_pub.empty()) {
    if (w.device_pub.size() > 64) return malformed_snapshot("device key too long");
    auto raw = base64_decode(w.device_pub);
    if (!raw.ok()) return malformed_snapshot("device key is not base64");
    if (raw->size() != 32) return malformed_snapshot("device key is not 32 bytes");
    DeviceKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    e.device_key = key;
  }
  if (w.removals.size() > kRemoversMax) return malformed_snapshot("too many removers");
  KST_TRY_STATUS(counter_map_check(w.removals, w.id));
  if (w.admission) {
    const auto& a = *w.admission;
    if (!is_mesh_device_id(a.issuer)) return malformed_snapshot("issuer is not a mesh device id");
    if (a.issuer == w.id) return malformed_snapshot("device listed as its own issuer");
    if (a.seen.size() > kRemoversMax) return malformed_snapshot("too many removers");
    KST_TRY_STATUS(counter_map_check(a.seen, w.id));
    for (const auto& [remover, n] : a.seen) {
      const auto it = w.removals.find(remover);
      if (it == w.removals.end() || it->second < n)
        return malformed_snapshot("admission has seen removals the entry lacks");
    }
    w.admission->name = hello_name_clean(a.name);
  } else if (w.removals.empty()) {
    return malformed_snapshot("entry with neither admission nor removal");
  }
  e.id = std::move(w.id);
  e.removals = std::move(w.removals);
  e.admission = std::move(w.admission);
  return e;
}

bool entry_is_current_member(const JournalState& j, std::string_view id) {
  const auto it = j.entries.find(std::string(id));
  return it != j.entries.end() && membership_is_current(it->second);
}

Status own_operation_check(const JournalState& j, std::string_view id) {
  if (!is_mesh_device_id(id)) return membership_error(MembershipErrorCode::kNotMeshId);
  if (id == j.self_id) return membership_error(MembershipErrorCode::kSelfEntry);
  return {};
}

// The entry for id, created empty when the journal has room; JournalFull otherwise.
Result<MembershipEntry*> entry_for(JournalState& j, std::string_view id) {
  const auto it = j.entries.find(std::string(id));
  if (it != j.entries.end()) return &it->second;
  if (j.entries.size() >= kJournalEntriesMax) return membership_error(MembershipErrorCode::kJournalFull);
  auto& e = j.entries[std::string(id)];
  e.id = std::string(id);
  return &e;
}

}  // namespace

bool membership_is_current(const MembershipEntry& e) { return e.admission && e.admission->seen == e.removals; }

Result<JournalState> membership_journal_new(std::string self_id) {
  if (!is_mesh_device_id(self_id)) return membership_error(MembershipErrorCode::kNotMeshId);
  JournalState j;
  j.self_id = std::move(self_id);
  return j;
}

Result<std::vector<MembershipEntry>> membership_snapshot_parse(ByteView bytes) {
  if (bytes.size() > kSnapshotBytesMax)
    return membership_error(MembershipError{MembershipErrorCode::kSnapshotTooLarge, bytes.size(), {}});
  auto snap = wire_snapshot_deserialize(bytes);
  if (!snap.ok()) return malformed_snapshot("not a membership snapshot");
  if (snap->v != kWireSnapshotVersion) return malformed_snapshot("unsupported snapshot version");
  if (snap->entries.size() > kJournalEntriesMax) return malformed_snapshot("too many entries");
  std::vector<MembershipEntry> out;
  out.reserve(snap->entries.size());
  for (auto& w : snap->entries) {
    KST_TRY(auto e, entry_from_wire(std::move(w)));
    if (!out.empty() && e.id <= out.back().id) return malformed_snapshot("entries not strictly sorted by id");
    out.push_back(std::move(e));
  }
  return out;
}

Result<JournalState> membership_journal_from_snapshot(std::string self_id, ByteView bytes) {
  KST_TRY(auto entries, membership_snapshot_parse(bytes));
  KST_TRY(auto j, membership_journal_new(std::move(self_id)));
  for (auto& e : entries) {
    std::string id = e.id;
    j.entries.emplace(std::move(id), std::move(e));
  }
  return j;
}

Result<AdmitOutcome> membership_admit(JournalState& j, std::string_view id, std::string_view name,
                                      const std::optional<DeviceKey>& key) {
  KST_TRY_STATUS(own_operation_check(j, id));
  const bool was_member = entry_is_current_member(j, id);
  const auto old_it = j.entries.find(std::string(id));
  const std::optional<MembershipEntry> before =
      old_it == j.entries.end() ? std::nullopt : std::optional<MembershipEntry>(old_it->second);
  KST_TRY(MembershipEntry * e, entry_for(j, id));
  AdmitOutcome out;
  if (key) {
    if (!e->device_key) {
      e->device_key = key;
    } else if (*e->device_key != *key) {
      out.key_conflict = true;
    }
  }
  MembershipAdmission candidate{e->removals, j.self_id, hello_name_clean(name)};
  e->admission = admission_pick_dominant(e->admission, candidate);
  out.membership_changed = was_member != membership_is_current(*e);
  out.changed = !before || *before != *e;
  return out;
}

Result<AdmitOutcome> membership_add_paired(JournalState& j, std::string_view id, std::string_view name,
                                           const DeviceKey& key) {
  KST_TRY_STATUS(own_operation_check(j, id));
  bool replaced = false;
  const auto it = j.entries.find(std::string(id));
  std::optional<DeviceKey> old_key;
  if (it != j.entries.end() && it->second.device_key && *it->second.device_key != key) {
    old_key = it->second.device_key;
    it->second.device_key = key;
    replaced = true;
  }
  auto admitted = membership_admit(j, id, name, key);
  if (!admitted.ok()) {
    if (replaced) it->second.device_key = old_key;  // fail without a trace of the attempt
    return std::move(admitted).error();
  }
  AdmitOutcome out = *admitted;
  out.key_replaced = replaced;
  out.changed = replaced || out.changed;
  return out;
}

Result<AdmitOutcome> membership_add_removal(JournalState& j, std::string_view id) {
  KST_TRY_STATUS(own_operation_check(j, id));
  const auto it = j.entries.find(std::string(id));
  if (it != j.entries.end() && !membership_is_current(it->second)) return AdmitOutcome{};
  const bool was_member = it != j.entries.end();  // an existing entry here is a current member
  std::uint64_t next = 1;
  if (was_member) {
    const auto& removals = it->second.removals;
    const auto own = removals.find(j.self_id);
    if (own != removals.end() && own->second != 0) {
      if (own->second >= kRemovalCounterMax) return membership_error(MembershipErrorCode::kCounterExhausted);
      next = own->second + 1;
    } else if (removals.size() >= kRemoversMax) {
      return membership_error(MembershipErrorCode::kTooManyRemovers);
    }
  }
  KST_TRY(MembershipEntry * e, entry_for(j, id));
  e->removals[j.self_id] = next;
  return AdmitOutcome{was_member, false, false, true};
}

Result<MergeOutcome> membership_merge(JournalState& j, std::string_view sender_id,
                                      const std::vector<MembershipEntry>& incoming) {
  if (sender_id == j.self_id || !entry_is_current_member(j, sender_id))
    return membership_error(MembershipErrorCode::kSenderNotTrusted);
  const std::vector<std::string> before = membership_member_ids(j);
  MergeOutcome out;
  for (const auto& in : incoming) {
    const auto it = j.entries.find(in.id);
    if (it == j.entries.end()) {
      if (j.entries.size() >= kJournalEntriesMax) {
        ++out.skipped;
        continue;
      }
      j.entries.emplace(in.id, in);
      out.changed = true;
      continue;
    }
    MembershipEntry& e = it->second;
    CounterMap merged = e.removals;
    for (const auto& [remover, n] : in.removals) {
      auto& slot = merged[remover];
      slot = std::max(slot, n);
    }
    if (merged.size() > kRemoversMax) {
      ++out.skipped;
      continue;
    }
    const MembershipEntry prior = e;
    e.removals = std::move(merged);
    bool conflict = false;
    if (e.device_key && in.device_key && *e.device_key != *in.device_key) {
      out.key_conflicts.push_back(in.id);
      conflict = true;
    } else if (!e.device_key) {
      e.device_key = in.device_key;
    }
    if (!conflict) e.admission = admission_pick_dominant(e.admission, in.admission);
    if (e != prior) out.changed = true;
  }
  const std::vector<std::string> after = membership_member_ids(j);
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out.added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(out.removed));
  return out;
}

std::vector<std::string> membership_member_ids(const JournalState& j) {
  std::vector<std::string> ids;
  for (const auto& [id, e] : j.entries)
    if (id != j.self_id && membership_is_current(e)) ids.push_back(id);
  return ids;
}

WireEntry wire_entry_serialize(const MembershipEntry& e) {
  WireEntry w;
  w.id = e.id;
  if (e.device_key) w.device_pub = base64_encode(ByteView(*e.device_key));
  w.removals = e.removals;
  w.admission = e.admission;
  return w;
}

std::vector<WireEntry> wire_entries_from_journal(const JournalState& j) {
  std::vector<WireEntry> out;
  out.reserve(j.entries.size());
  for (const auto& [id, e] : j.entries) out.push_back(wire_entry_serialize(e));
  return out;
}

Result<std::string> membership_snapshot_encode(const std::vector<MembershipEntry>& entries) {
  WireSnapshot s{kWireSnapshotVersion, {}};
  s.entries.reserve(entries.size());
  for (const auto& e : entries) s.entries.push_back(wire_entry_serialize(e));
  std::string bytes = wire_snapshot_serialize(s);
  if (bytes.size() > kSnapshotBytesMax)
    return membership_error(MembershipError{MembershipErrorCode::kSnapshotTooLarge, bytes.size(), {}});
  return bytes;
}

std::vector<MembershipEntry> membership_entries_clone(const JournalState& j) {
  std::vector<MembershipEntry> out;
  out.reserve(j.entries.size());
  for (const auto& [id, e] : j.entries) out.push_back(e);
  return out;
}

Result<std::string> membership_snapshot_of(const JournalState& j) {
  return membership_snapshot_encode(membership_entries_clone(j));
}

std::array<std::uint8_t, 32> membership_digest(const JournalState& j) {
  const std::string bytes = wire_snapshot_serialize(WireSnapshot{kWireSnapshotVersion, wire_entries_from_journal(j)});
  return crypto::blake3_derive_key(kMembershipDigestContext, as_bytes(bytes));
}

}  // namespace kst::mesh
