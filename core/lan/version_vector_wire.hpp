#pragma once
// The version vector as two LAN peers swap it in "sync_vv": one frame of the vector's JSON, with
// bounds that keep a hostile peer from making this device decode or walk a huge vector, the cut for
// peers that cannot take many gaps, and the newest-first trim of the names offered to a peer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/lan/session.hpp"
#include "core/store/version_vector.hpp"

namespace kst::lan {

inline constexpr std::size_t kVersionVectorFrameMax = 262'144;
inline constexpr std::size_t kVersionVectorDevicesMax = 64;
inline constexpr std::uint64_t kVersionVectorSeqMax = 1'000'000;
inline constexpr std::uint64_t kVersionVectorGapsMax = 45'541;
// Peers below this version take at most kOldPeerGapsMax gaps per device.
inline constexpr std::uint32_t kWholeGapsVersion = 17;
inline constexpr std::size_t kOldPeerGapsMax = 4'096;
// The most clips that move in one direction of one exchange.
inline constexpr std::size_t kVvClipsMax = 256;

// The first bound a peer's vector breaks, in key order (contiguous, highest, running gap total);
// LanProtocol "peer version vector exceeds sanity bounds: ...".
Status vv_sanity_check(const store::VersionVector& vv);
// `vv` as a peer at `version` may receive it: below 17 every device's gaps cut to its 4,096 lowest.
store::VersionVector vv_for_peer_version(const store::VersionVector& vv, std::uint32_t version);

// LanProtocol "version vector frame too large" above 262,144 bytes, nothing written.
Status lan_write_version_vector(Session& s, const store::VersionVector& vv);
// "oversized version vector frame" before the body, "peer sent an unrecognized version vector", or
// the first sanity bound broken.
Result<store::VersionVector> lan_read_version_vector(Session& s);

// The names ordered by (creation time in the name, 0 when it does not parse; then the name), the
// 256 newest kept.
std::vector<std::string> vv_trim_recent(std::vector<std::string> names);

}  // namespace kst::lan
