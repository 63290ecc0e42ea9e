#pragma once
// The sync engine's state: what the loop, the clip commit and the status read and change. One
// value, owned by whoever holds its lock (the "sync" thread, or a command that only reads).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/reliability.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/store/clip_store.hpp"
#include "core/store/version_vector.hpp"

namespace kst::sync {

inline constexpr std::size_t kDeletedNamesMax = 4096;

// What a clip header says, kept per clip file name.
struct HeaderFacts {
  std::string device_id;
  std::uint64_t seq = 0;
  std::uint64_t created_at = 0;
  std::string content_type;
  std::uint64_t size = 0;  // the sealed file's length
  friend bool operator==(const HeaderFacts&, const HeaderFacts&) = default;
};

// A digest and when it was recorded (both or neither).
struct ContentMark {
  std::optional<crypto::Bytes32> digest;
  std::optional<std::uint64_t> at_ms;
};

struct EngineLimits {
  std::uint64_t max_clip_bytes = 0;  // already normalised: 0 in the settings means no limit
  std::size_t history_limit = 0;
  bool text_only = false;
  bool paused = false;
};

struct SyncEngine {
  std::string device_id;
  std::shared_ptr<storage::SyncBackend> backend;
  std::optional<store::ClipStore> clip_store;
  crypto::VaultKeyring keys;
  EngineLimits limits;

  ContentMark last_committed;
  ContentMark last_applied;
  std::uint64_t own_seq = 0;               // the next own sequence without a clip store
  std::uint64_t highest_own_seq_seen = 0;  // raised by the rebuild at start
  std::set<std::string, std::less<>> known_names;
  std::map<std::string, HeaderFacts, std::less<>> header_index;
  std::set<std::string, std::less<>> remote_pin_names;
  std::set<std::string, std::less<>> deleted_names;
  store::VersionVector remote_vv;  // the other devices' signed watermarks as last read
  // Per other device: sequence -> clip file name, from its watermark's `recent` list.
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> recent_by_device;
  // Failed polls per clip file, and polls whose copy failed to decrypt.
  std::map<std::string, std::uint32_t, std::less<>> read_attempts;
  std::map<std::string, std::uint32_t, std::less<>> decrypt_failures;
  // Markers that did not authenticate: polls since their content was last read.
  std::map<std::string, std::uint32_t, std::less<>> unauthenticated_markers;
  bool sync_pins = true;
  std::optional<std::string> vault_pub;  // published in this device's watermark
  // The program's reliability counters (the sync-folder clip repairs); a set of its own by default.
  std::shared_ptr<ReliabilityCounters> reliability = std::make_shared<ReliabilityCounters>();
};

SyncEngine sync_engine_new(std::shared_ptr<storage::SyncBackend> backend, crypto::VaultKeyring keys,
                           std::string device_id, EngineLimits limits);

// Records the header of a clip whose name is bound to it (same time and device); otherwise nothing.
void sync_index_clip_header(SyncEngine& engine, std::string_view name, ByteView sealed);

// Drops the smallest deleted names until at most kDeletedNamesMax remain.
void sync_trim_deleted_names(SyncEngine& engine);

}  // namespace kst::sync
