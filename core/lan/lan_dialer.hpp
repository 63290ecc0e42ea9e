#pragma once
// The two loops of the mesh: the dialer, which starts a retry for every trusted peer it has work
// for that has an address due and otherwise sleeps until the next address falls due or the peer
// table changes, and the periodic sweep, which every 30 s less up to a quarter runs one sweep and
// in between catches up with a peer whose catch-up falls due.
// Neither touches a socket: they start the caller's workers.

#include <functional>
#include <optional>

#include "core/base/stop_token.hpp"
#include "core/lan/dial_schedule.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

inline constexpr std::chrono::seconds kDialerPeriod{1};
inline constexpr std::chrono::seconds kSweepPeriod{30};
// The longest interval between two catch-ups of a pair that exchanges nothing.
inline constexpr std::chrono::seconds kQuietCatchUpMax{300};

// Takes the peer's claim unless another worker holds it (push back-off is kept per address).
bool mesh_peer_claim(mesh::MeshState& m, std::string_view id);

// Starts a worker for a claimed peer with the addresses that are due; false when it could not
// start (the claim is then given back by the pass).
using DialRetryStart = std::function<bool(mesh::PeerAddresses due)>;

// Whether the dialer has something to do for a trusted peer: clips it still lacks, or no session
// this device dialled has reached it yet (a device just paired, one seen only by its announcement
// or that only ever dialled in: reaching it once names it and puts its address in the peer book).
// A peer already caught up is left to the sweep: dialling it every few seconds only to find
// nothing new is the traffic an idle pair should not make.
bool lan_dialer_has_work(mesh::MeshState& m, std::string_view id);

// One pass over the peer snapshot: a peer the dialer has work for, not in its push back-off
// (mesh_dial_failed), with at least one due address and a free claim, gets a worker for those
// addresses. The number of workers started.
std::size_t lan_dialer_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start);
// The same pass for a sweep, over the addresses not backing off: the dialer's own 5 s hold after
// it reached a peer, which it renews every few seconds, would otherwise keep nearly every sweep
// (and the sync asked for after deletions made here) away from a peer that is online.
std::size_t lan_sweep_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start,
                           const std::function<bool(std::string_view id)>& wanted = {});

// A catch-up with the peer completed, in either direction, or a sweep started one: the next is
// due an interval (less up to a quarter) later. The exchange is symmetric (each side sends what
// the other lacks), so the side whose interval runs out first catches up both, and the other
// leaves the peer alone while the peer keeps reaching it; one that stops answering is tried again
// no later than one interval after it was last heard. The interval is the time since a clip last
// changed hands with the peer, from a sweep's 30 s up to 5 minutes: pushes carry what is new at
// once, and the catch-up that repairs what a push missed need not come every 30 s to a pair that
// has been quiet for an hour. Both sides see the same exchanges, so both slow down alike.
void lan_caught_up(mesh::MeshState& m, std::string_view id);
// A clip changed hands with the peer (pushed, taken in a catch-up, received): its catch-ups come
// at the sweep's pace again.
void lan_exchanged(mesh::MeshState& m, std::string_view id);
// The interval lan_caught_up sets for the peer now, before its jitter.
std::chrono::seconds lan_catch_up_interval(mesh::MeshState& m, std::string_view id);
// No catch-up with the peer for an interval (true for a peer not met yet).
bool lan_catch_up_due(mesh::MeshState& m, std::string_view id);
// The earliest time still ahead at which a trusted peer's catch-up falls due; none when none does.
std::optional<mesh::Instant> lan_next_catch_up(mesh::MeshState& m);

// When the next pass could start something: the earliest due time of an address of a peer the
// dialer has work for whose claim is free, no earlier than the end of the peer's push back-off;
// none when there is no such peer (only a change to the peer table can then give the dialer
// something to do).
std::optional<mesh::Instant> lan_dialer_next_due(mesh::MeshState& m, const DialSchedule& schedule);

// Thread bodies; each returns as soon as `stop` is requested. The dialer answers how many passes
// it made: an idle dialer makes a handful a minute.
std::size_t lan_dialer(const StopToken& stop, mesh::MeshState& m, const DialSchedule& schedule,
                       const DialRetryStart& start);
// The sweep: `sweep(true)` every 30 s less up to a quarter, and `sweep(false)` (the peers whose
// catch-up is due, and only that) whenever a peer's catch-up falls due in between.
void lan_periodic_sweep(const StopToken& stop, mesh::MeshState& m, const std::function<void(bool periodic)>& sweep);

}  // namespace kst::lan
