#pragma once
// The one shared state of the LAN mesh. Every LAN thread (accept loop, connection handlers,
// dialer, sweeps, push workers, the mesh worker, the discovery loop) and the desktop commands share
// it by reference count. Each part sits behind a lock of its own, so a slow operation on one part
// never holds up the others; a part whose holder died inside its lock counts as broken from then
// on (lookups answer absent, tests false, updates are skipped).
//
// Lock order, the only two nestings there are: the clip cache before `held_by`; the peer table
// before the membership handle, the journal and `trusted_ids`. No operation holds a part's lock
// across I/O or while calling into the caller's code.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/mesh/membership_journal.hpp"
#include "core/mesh/mesh_event_records.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::mesh {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kPeerAddrsMax = 4;
// Entries of the peer table; announcements past it push out the oldest entry nothing proved.
inline constexpr std::size_t kPeerTableMax = 256;

struct MeshPeer {
  std::string name;
  std::vector<IpAddress> ips;        // from discovery, a manual probe or a successful dial; with `port`
  std::vector<SocketAddress> addrs;  // from hints, remembered peers and address moves; newest first
  std::optional<Instant> last_seen;
  std::optional<Instant> last_verified;
  std::uint16_t port = 0;
  bool reachable = false;
  bool manual = false;
  bool id_mismatch = false;
  std::optional<DeviceKey> device_key;
  std::optional<IpAddress> last_ip;
};

// An entry nothing but multicast announcements made: never typed in, proved in a session, found at
// another id or given addresses by a member (hints, the peer book). Anyone can send those.
inline bool mesh_peer_announced_only(const MeshPeer& p) {
  return !p.manual && !p.last_verified && !p.id_mismatch && p.addrs.empty();
}

struct PeerContact {
  std::optional<std::uint32_t> version;  // of the last authenticated incoming session
  std::optional<Instant> last_inbound;
  std::optional<Instant> last_dial_ok;
};

struct CachedClip {
  Bytes bytes;  // the sealed clip file as stored and sent; empty when not kept
  std::uint64_t size = 0;
  Instant stored_at{};
  bool local = false;  // published by this device
  // A large clip is listed without its bytes: this device's clip store holds them already, and a
  // second copy here would keep megabytes for a peer that may never ask.
  bool kept = true;
};

struct ClipCache {
  std::deque<std::string> order;  // oldest first
  std::map<std::string, CachedClip> entries;
  std::uint64_t total_bytes = 0;
};

struct MarkerRecord {
  std::string kind;
  std::uint64_t ts = 0;
};

struct DialBackoff {
  Instant retry_at{};
  std::uint32_t failures = 0;
};

struct JoinerHold {
  Instant until{};
  std::uint32_t skipped = 0;
};

// A deletion a peer has not confirmed yet.
struct OwedDelete {
  std::string name;
  std::uint64_t ts_ms = 0;
  friend bool operator==(const OwedDelete&, const OwedDelete&) = default;
};

// The pending-deletes ledger as the mesh reaches it (the history database implements it).
class DeletesLedger {
 public:
  virtual ~DeletesLedger() = default;
  virtual void record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t ts_ms) = 0;
  virtual void clear_peer(std::string_view peer) = 0;
  // The next rows owed to `peer`, oldest first; a ledger that keeps no rows owes nothing.
  virtual std::vector<OwedDelete> page(std::string_view, std::uint64_t) { return {}; }
  virtual void remove(std::string_view, const std::vector<std::string>&) {}
};

// Fills its span with random bytes; a failure means no jitter.
using MeshRandom = std::function<Status(std::span<std::uint8_t>)>;

struct MeshState {
  MeshState(const Clock& clock, MeshRandom random, std::string self_id)
      : clock(clock), random(std::move(random)), self_id(std::move(self_id)) {}
  MeshState(const MeshState&) = delete;
  MeshState& operator=(const MeshState&) = delete;

  const Clock& clock;
  MeshRandom random;
  const std::string self_id;  // this device's own id, never dialled or listed

  // "The peer table changed": rung by every write of what the dialer decides from (the peers,
  // trust and the journal, the dial claims, the contacts, the clip cache and who holds what), so
  // it sleeps until one of them moves instead of checking them on a timer.
  const std::shared_ptr<ChangeBell> peer_table_changed = std::make_shared<ChangeBell>();

  Guarded<std::optional<ModeEvent>> last_mode;
  Guarded<ClipCache> clip_cache{*peer_table_changed};
  Guarded<std::shared_ptr<MembershipJournal>> membership{*peer_table_changed};
  Guarded<std::map<std::string, MeshPeer>> peers{*peer_table_changed};
  Guarded<std::set<std::string>> trusted_ids{*peer_table_changed};
  // Without a journal: the device key recorded for a trusted id (settings' device_pub).
  Guarded<std::map<std::string, DeviceKey>> trusted_keys;
  Guarded<std::map<std::string, std::set<std::string>>> held_by{*peer_table_changed};
  Guarded<std::map<std::string, MarkerRecord>> markers;
  Guarded<std::map<std::string, std::uint64_t>> marker_cursor;
  Guarded<std::map<std::string, DialBackoff>> dial_backoff;
  Guarded<std::map<std::string, PeerContact>> contacts{*peer_table_changed};
  Guarded<std::set<std::string>> dial_claims{*peer_table_changed};
  // When the sweep next catches up with each peer: a sweep's interval after the last catch-up
  // either side made, so an idle pair exchanges one per interval rather than one each way.
  Guarded<std::map<std::string, Instant>> catch_up_due;
  // When a clip last changed hands with each peer, either way: a pair quiet for longer catches up
  // less often.
  Guarded<std::map<std::string, Instant>> last_exchange;
  Guarded<std::map<IpAddress, std::vector<Instant>>> pair_rate;
  Guarded<std::map<std::pair<std::string, std::string>, Instant>> sightings;
  Guarded<std::map<std::string, JoinerHold>> joiner_hold;
  Guarded<std::shared_ptr<DeletesLedger>> deletes_ledger;
  std::atomic<bool> pair_slot{false};

  // The highest protocol version each peer authenticated at (the hello refuses it below that).
  Guarded<std::map<std::string, std::uint32_t>> session_versions;
  // Counters of the membership exchange.
  std::atomic<std::uint64_t> digest_matches{0};
  std::atomic<std::uint64_t> snapshot_exchanges{0};
  // Set by the node so that the discovery path can tell the worker about a peer coming online.
  Guarded<std::function<void(std::string)>> peer_online_sink;
  // The program's reliability counters, set before the mesh's threads start; none: not counted.
  ReliabilityCounters* reliability = nullptr;
};

// u in [0, 1) from 4 random bytes (0 when the source fails); a delay scaled by (1 - 0.25 u).
double mesh_jitter_fraction(const MeshRandom& random);
std::chrono::nanoseconds mesh_jittered(std::chrono::nanoseconds base, const MeshRandom& random);
// Whole seconds from `then` to now (0 when `then` lies ahead).
std::uint64_t mesh_age_secs(const MeshState& m, Instant then);

// ---- The peer table and trust ---------------------------------------------------------------

Status mesh_peer_announce(MeshState& m, std::string_view id, std::string_view name);
void mesh_note_inbound(MeshState& m, std::string_view id, std::uint32_t version);
void mesh_record_manual_peer(MeshState& m, std::string_view id, std::string_view name, const SocketAddress& addr);
void mesh_upsert_peer(MeshState& m, std::string_view id, std::string_view name,
                      const std::vector<SocketAddress>& addrs);
void mesh_peer_discovered(MeshState& m, std::string_view id, std::string_view name, const std::vector<IpAddress>& ips,
                          std::uint16_t port);
Result<bool> mesh_move_address(MeshState& m, std::string_view dialed, std::string_view answering,
                               const SocketAddress& addr);
void mesh_peer_gone(MeshState& m, std::string_view id);
bool mesh_set_peer_device_key(MeshState& m, std::string_view id, const DeviceKey& key);
// A completed hello: reachable, seen and verified now at that address. The back-off stays: the
// exchange after the hello may still fail, and a peer that always fails there must keep backing off.
void mesh_note_verified(MeshState& m, std::string_view id, const SocketAddress& addr);
// A completed session: as mesh_note_verified, and the back-off dropped.
void mesh_note_dial_ok(MeshState& m, std::string_view id, const SocketAddress& addr);
void mesh_set_trust(MeshState& m, std::string_view id, bool trusted);
// Trust without a journal, with the device key on record for the id.
void mesh_set_trusted_key(MeshState& m, std::string_view id, const DeviceKey& key);
bool mesh_is_trusted(MeshState& m, std::string_view id);

// How the device key a peer proved stands to the key on record for its id. Only a bound peer is
// believed: a member with no key on record is not bound by the first key it shows, so a vault-key
// holder cannot claim a member's id with a key of its own.
enum class KeyBinding : std::uint8_t { kBound, kNotMember, kNoKeyProved, kNoKeyOnRecord, kDifferentKey };
KeyBinding mesh_key_binding(MeshState& m, std::string_view id, const std::optional<DeviceKey>& proved);
// Why a peer is not bound, for the log ("" when it is).
std::string_view key_binding_text(KeyBinding b);
std::shared_ptr<MembershipJournal> mesh_membership_handle(MeshState& m);
void mesh_attach_membership(MeshState& m, std::shared_ptr<MembershipJournal> journal);
// A copy of the peer's entry (absent when unknown or the table is broken).
std::optional<MeshPeer> mesh_peer_copy(MeshState& m, std::string_view id);

// ips x port (port not 0), then the addrs not already listed.
std::vector<SocketAddress> mesh_peer_socket_addrs(const MeshPeer& p);
struct PeerAddresses {
  std::string id;
  std::vector<SocketAddress> addrs;
};
// Every trusted peer that is reachable or has learned addresses, with a non-empty address list.
std::vector<PeerAddresses> mesh_peer_address_table(MeshState& m);

// ---- Clip cache, holders, markers, mode and the ledger ---------------------------------------

inline constexpr std::size_t kClipCacheMax = 64;
inline constexpr std::uint64_t kClipCacheBytesMax = 50'331'648;
inline constexpr std::chrono::seconds kClipCacheAge{21'600};
// A clip larger than this is cached without its bytes (see `CachedClip::kept`); it still counts
// towards the bytes bound at its full size, so what the cache lists is as it would be with them.
inline constexpr std::uint64_t kClipCacheKeptBytesMax = 1'048'576;
inline constexpr std::size_t kMarkersMax = 65'536;
inline constexpr std::size_t kMarkersKept = 61'440;
inline constexpr std::size_t kMarkerPage = 2'048;

using ClipFilter = std::function<bool(std::string_view name)>;

void mesh_clip_store(MeshState& m, std::string_view name, Bytes bytes, bool local);
// The cached bytes; none when the clip is not cached or cached without them (`mesh_clip_cached`
// tells which), where the caller reads them from this device (`LanEngineLink::local_clip_by_name`).
std::optional<Bytes> mesh_clip_lookup(MeshState& m, std::string_view name);
bool mesh_clip_cached(MeshState& m, std::string_view name);
void mesh_clip_forget(MeshState& m, std::string_view name);
void mesh_clip_cache_remove(MeshState& m, ClipCache& cache, std::string_view name);
void mesh_clip_cache_retain(MeshState& m, const ClipFilter& keep);
std::vector<std::string> mesh_clip_names_for(MeshState& m, const ClipFilter& keep);
// The clips `peer` lacks, by name with their bytes; bytes left empty for a clip cached without them.
std::vector<std::pair<std::string, Bytes>> mesh_clips_missing_on_peer_pairs(MeshState& m, std::string_view peer,
                                                                            const ClipFilter& keep);
std::uint32_t mesh_pending_count(MeshState& m, std::string_view peer);
void mesh_note_peer_has(MeshState& m, std::string_view name, std::string_view peer);
void mesh_record_marker(MeshState& m, const MarkerEvent& e);
std::vector<MarkerEvent> mesh_markers_sorted(MeshState& m);
std::vector<MarkerEvent> mesh_markers_page(MeshState& m);
std::vector<MarkerEvent> mesh_markers_page_for_peer(MeshState& m, std::string_view peer);
std::optional<ModeEvent> mesh_mode_current(MeshState& m);
void mesh_mode_apply(MeshState& m, const ModeEvent& e);
std::shared_ptr<DeletesLedger> mesh_deletes_ledger(MeshState& m);
void mesh_attach_ledger(MeshState& m, std::shared_ptr<DeletesLedger> ledger);
void mesh_ledger_record_delete(MeshState& m, const MarkerEvent& e);
void mesh_ledger_clear_peers(MeshState& m, const std::vector<std::string>& ids);

// ---- Pairing requests and joiner sightings ----------------------------------------------------

inline constexpr std::size_t kPairRequestsPerWindow = 6;
inline constexpr std::chrono::seconds kPairRateWindow{60};
inline constexpr std::size_t kPairRateSourcesMax = 256;
inline constexpr std::chrono::seconds kSightingRepeat{10};
inline constexpr std::size_t kSightingsMax = 256;
inline constexpr std::chrono::seconds kJoinerHold{60};

bool pair_request_rate_check(MeshState& m, const IpAddress& ip);
bool mesh_pair_slot_take(MeshState& m);
void mesh_pair_slot_release(MeshState& m);
bool mesh_joiner_seen_store(MeshState& m, std::string_view relay, std::string_view fingerprint);
bool mesh_joiner_seen_allowed(MeshState& m, std::string_view peer);
// (log due, skipped count)
std::pair<bool, std::uint32_t> mesh_joiner_seen_hold(MeshState& m, std::string_view peer);
void mesh_joiner_seen_sent(MeshState& m, std::string_view peer);

// ---- Dial bookkeeping, gap fetch, waits and address hints ------------------------------------

inline constexpr std::size_t kHintIdsMax = 32;

std::chrono::seconds mesh_backoff_base(std::uint32_t failures);
bool mesh_dial_allowed(MeshState& m, std::string_view id);
// When the peer's running push back-off ends; none when it is not backing off.
std::optional<Instant> mesh_dial_backoff_until(MeshState& m, std::string_view id);
bool mesh_dial_claim(MeshState& m, std::string_view id);
void mesh_dial_release(MeshState& m, std::string_view id);
void mesh_dial_failed_backoff(MeshState& m, std::string_view id);
void mesh_dial_failed(MeshState& m, std::string_view id);
void mesh_backoff_clear(MeshState& m, std::string_view id);

// One "get" request to one address: the bytes, none when the peer lacks the clip, or the error.
using MeshDialGet = std::function<Result<std::optional<Bytes>>(const SocketAddress& addr, std::string_view expected_id,
                                                               std::string_view name)>;
std::optional<Bytes> mesh_gap_fetch(MeshState& m, const MeshDialGet& dial_get, std::string_view name,
                                    std::optional<std::string_view> excluded, std::size_t count);

std::vector<std::string> mesh_hint_request_ids(MeshState& m, std::string_view asked);
std::vector<AddrHint> mesh_hints_answer(MeshState& m, const std::vector<std::string>& requested,
                                        std::string_view asker);
std::size_t mesh_hints_apply(MeshState& m, const std::vector<AddrHint>& hints,
                             const std::vector<std::string>& requested);

}  // namespace kst::mesh
