#pragma once
// Where the sync location and the local clip store meet for single clips: committing a captured
// content as a sealed clip, deleting a clip everywhere with its marker, rebuilding this device's own
// clips from the location at start, finding the store's clips the history lacks at start,
// forgetting clips the history limits removed, storing a received clip, and counting how far this
// device lags behind each device. All run on the thread that holds the engine.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/format/clip_file.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

// Within this time a content equal to the last committed (or just applied) one is not committed.
inline constexpr std::uint64_t kDuplicateWindowMs = 300'000;

enum class ClipSkipKind : std::uint8_t { kPaused, kDuplicate, kJustApplied, kTextOnlyMode, kTooLarge };
struct ClipSkipReason {
  ClipSkipKind kind = ClipSkipKind::kPaused;
  std::uint64_t size = 0;  // kTooLarge
  std::uint64_t cap = 0;   // kTooLarge
  friend bool operator==(const ClipSkipReason&, const ClipSkipReason&) = default;
};

struct CommittedClip {
  std::string name;
  Bytes sealed;
  std::uint64_t seq = 0;
};
using CommitOutcome = std::variant<ClipSkipReason, CommittedClip>;

struct CaptureFlags {
  bool direct_write = false;  // also write to the location when a clip store exists
  bool sensitive = false;
  bool local_only = false;  // never leaves this device (sequence 0)
  // The store's entry written without waiting for the disk: the caller publishes the clip and then
  // flushes it (store::clip_store_flush_ticket), with the engine free for the wait.
  bool flush_later = false;
};

// `clock` draws the clip id; `now_ms` is the capture time the name and header carry.
Result<CommitOutcome> sync_commit_captured_clip(SyncEngine& engine, std::string_view mime, ByteView payload,
                                                std::uint64_t now_ms, CaptureFlags flags, const Clock& clock);

// A clip deleted everywhere, in two halves. The location's: the clip file removed, its
// authenticated ".del" marker written and its ".pin" marker removed; it needs no engine state, so it
// runs without the engine lock. The engine's: the name known as deleted, its pin and header
// forgotten and the clip tombstoned in the store, with no network wait.
Status sync_delete_marker_write(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view name);
Status sync_delete_marker_apply(SyncEngine& engine, std::string_view name);

struct RebuiltClip {
  std::string name;
  format::OpenedClip clip;
  Bytes sealed;
};
Result<std::vector<RebuiltClip>> sync_folder_rebuild(SyncEngine& engine);

// The clips the store took last that the history lacks, oldest first, opened: walking back from
// the store's last live record up to the last one `in_history` says the history has (or refuses),
// since a kill between a clip's store and its history commit loses only the newest ones, while
// the history's own limits may have removed any before them. Text-only leaves other kinds out, as
// it kept them from the history; a clip that does not read or open is left out.
std::vector<RebuiltClip> sync_store_clips_history_lacks(SyncEngine& engine,
                                                        const std::function<bool(std::string_view)>& in_history);

Status sync_forget_clips(SyncEngine& engine, const std::vector<std::string>& names, bool delete_remote);

// `flushed` false: written without waiting for the disk (store::clip_store_flush follows).
Status sync_store_received_clip(SyncEngine& engine, std::string_view name, std::string_view device,
                                std::uint64_t created, std::string_view mime, ByteView sealed, bool flushed = true);

struct DeviceCount {
  std::string device_id;
  std::uint64_t remote_contiguous = 0;
  std::uint64_t local_contiguous = 0;
  std::uint64_t missing = 0;
  friend bool operator==(const DeviceCount&, const DeviceCount&) = default;
};
// One row per device of the remote version vector, in device-id order.
std::vector<DeviceCount> sync_device_counts(const SyncEngine& engine);

}  // namespace kst::sync
