#pragma once
// "sync_vv": two devices swap version vectors on one connection and each sends the other the
// clips it lacks (the server first, then the client), then the client fetches what is still
// missing one "get" at a time, from this peer or from others.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/clip_transfer.hpp"
#include "core/store/version_vector.hpp"

namespace kst::lan {

// The receiver's bound: every name of a send list (at most 256) and its end marker.
inline constexpr std::size_t kPushedClipsLimit = 257;
inline constexpr std::size_t kGapFetchOthers = 3;

// Where the client's gap fetch asks: this peer at the address in use, then other peers.
struct GapSources {
  std::function<Result<std::optional<Bytes>>(std::string_view name)> from_peer;  // empty: skipped
  mesh::MeshDialGet from_others;                                                 // empty: none asked
};

// Each name, not deleted, from the mesh cache or this device, as SyncFrame + body + Ack; then
// "done". The names the peer took; an Ack with ok false is "peer rejected pushed clip: {msg}".
Result<std::vector<std::string>> lan_send_clips_for_vv(ClipExchange& x, const std::vector<std::string>& names);
Result<std::set<std::string>> lan_receive_pushed_clips(ClipExchange& x);

// The server side (after {"op":"sync_vv"}); logs its own failures and returns success.
Status lan_serve_sync_vv(ClipExchange& x);
// The client side, request frame included, with this device's vector `own`. `delivered`: clips the
// peer acknowledged on this connection just before (a push), which its vector may not claim yet
// and which are not sent again.
Status lan_sync_vv_exchange(ClipExchange& x, const store::VersionVector& own, const GapSources& gaps,
                            const std::set<std::string>& delivered = {});

}  // namespace kst::lan
