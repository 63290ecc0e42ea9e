#pragma once
// The membership journal as a plain value: which devices belong to this user's mesh, who admitted
// each one and which devices removed it. Journals converge whatever the order in which devices
// trade them: removal counters only grow and merge by the larger value, and of two admissions of
// one device the dominant one (admission_pick_dominant) is kept. A device is a current member
// when its admission has seen every removal recorded against it.
//
// No lock and no file here (membership_journal.hpp wraps the value); every operation either fails
// before touching the journal or completes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/mesh/membership_wire.hpp"

namespace kst::mesh {

inline constexpr std::size_t kJournalEntriesMax = 128;
inline constexpr std::size_t kRemoversMax = 16;
inline constexpr std::uint64_t kRemovalCounterMax = std::uint64_t{1} << 32;  // 2^32, not 2^32 - 1
inline constexpr std::size_t kSnapshotBytesMax = 262'144;
inline constexpr std::string_view kMembershipDigestContext = "kestralon 2026-10-13 mesh membership digest v1";

using DeviceKey = std::array<std::uint8_t, 32>;
using MembershipAdmission = WireAdmission;  // issuer, name (cleaned), seen

struct MembershipEntry {
  std::string id;
  std::optional<DeviceKey> device_key;
  CounterMap removals;
  std::optional<MembershipAdmission> admission;
  friend bool operator==(const MembershipEntry&, const MembershipEntry&) = default;
};

struct JournalState {
  std::string self_id;
  std::map<std::string, MembershipEntry> entries;  // keyed by the entry's id
  friend bool operator==(const JournalState&, const JournalState&) = default;
};

enum class MembershipErrorCode : std::uint8_t {
  kNotMeshId,
  kSelfEntry,
  kJournalFull,
  kTooManyRemovers,
  kCounterExhausted,
  kSnapshotTooLarge,
  kMalformedSnapshot,
  kSenderNotTrusted,
};

struct MembershipError {
  MembershipErrorCode code = MembershipErrorCode::kMalformedSnapshot;
  std::uint64_t size = 0;  // SnapshotTooLarge
  std::string reason;      // MalformedSnapshot
  friend bool operator==(const MembershipError&, const MembershipError&) = default;
};

// "membership: not a mesh device id", "membership: snapshot of 262145 bytes exceeds 262144", ...
std::string membership_error_text(const MembershipError& e);
// A kst::Error whose kind is `e` and whose message is its text.
Error membership_error(MembershipError e);
Error membership_error(MembershipErrorCode code);
inline const MembershipError* as_membership_error(const Error& err) { return err.kind<MembershipError>(); }

struct AdmitOutcome {
  bool membership_changed = false;  // current-member status differs before and after
  bool key_conflict = false;        // a differing key was offered and the stored one kept
  bool key_replaced = false;        // add paired replaced a differing stored key
  bool changed = false;             // the entry differs in any field: the caller saves only then
  friend bool operator==(const AdmitOutcome&, const AdmitOutcome&) = default;
};

struct MergeOutcome {
  std::vector<std::string> added;    // entered the member set, ascending
  std::vector<std::string> removed;  // left it, ascending
  std::vector<std::string> key_conflicts;
  std::size_t skipped = 0;
  bool changed = false;
  friend bool operator==(const MergeOutcome&, const MergeOutcome&) = default;
};

bool membership_is_current(const MembershipEntry& e);

Result<JournalState> membership_journal_new(std::string self_id);
// Validates a snapshot from a file or a peer; the first failing check decides. Keys are decoded,
// names cleaned, the entries kept in snapshot order.
Result<std::vector<MembershipEntry>> membership_snapshot_parse(ByteView bytes);
Result<JournalState> membership_journal_from_snapshot(std::string self_id, ByteView bytes);

Result<AdmitOutcome> membership_admit(JournalState& j, std::string_view id, std::string_view name,
                                      const std::optional<DeviceKey>& key);
Result<AdmitOutcome> membership_add_paired(JournalState& j, std::string_view id, std::string_view name,
                                           const DeviceKey& key);
Result<AdmitOutcome> membership_add_removal(JournalState& j, std::string_view id);
Result<MergeOutcome> membership_merge(JournalState& j, std::string_view sender_id,
                                      const std::vector<MembershipEntry>& incoming);

// Current members other than self_id, ascending.
std::vector<std::string> membership_member_ids(const JournalState& j);

WireEntry wire_entry_serialize(const MembershipEntry& e);
std::vector<WireEntry> wire_entries_from_journal(const JournalState& j);
// The canonical snapshot of some entries: MalformedSnapshot "encode failed" cannot happen with the
// writer in use; SnapshotTooLarge when the bytes exceed 262,144.
Result<std::string> membership_snapshot_encode(const std::vector<MembershipEntry>& entries);
Result<std::string> membership_snapshot_of(const JournalState& j);
std::vector<MembershipEntry> membership_entries_clone(const JournalState& j);

// BLAKE3 key derivation with the digest context over the canonical snapshot of all entries; the
// same entries give the same digest on every device, whatever self_id.
std::array<std::uint8_t, 32> membership_digest(const JournalState& j);

}  // namespace kst::mesh
