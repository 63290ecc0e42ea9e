#pragma once
// Pairing protocol versions: which one the two sides speak, and what each adds. 3 sends no mesh
// ids; 4 and 5 send and bind both; 6 adds the joiner's adoption acknowledgement; 7 also binds
// both device names into the transcript, so a host in the middle cannot rename either device; 8
// requires the highest version each side offers to be bound too (inside its nonce, which every
// version's transcript covers), so a host in the middle that rewrites an offer cannot talk the two
// down to an older version; 9 binds the join request the exchange answers (the joiner's name, mesh
// id, fingerprint and offer as the approver showed and acted on them), so a host in the middle
// cannot make the approver's user admit a device under what it did not say; 10 has the joiner's
// reply name the approver's nonce it answers, so a reply recorded from another exchange and played
// back is refused as such before its tag is checked, and costs the code no try.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kst::pairing {

inline constexpr std::uint32_t kPairVersionMin = 3;
inline constexpr std::uint32_t kPairVersionMeshIds = 4;
inline constexpr std::uint32_t kPairVersionAdoptAck = 6;
inline constexpr std::uint32_t kPairVersionNamesBound = 7;
inline constexpr std::uint32_t kPairVersionOffersBound = 8;
inline constexpr std::uint32_t kPairVersionRequestBound = 9;
inline constexpr std::uint32_t kPairVersionReplyBound = 10;
inline constexpr std::uint32_t kPairVersionMax = 10;

// What an approver speaks to a joiner at an address the user typed, which announced no version:
// every joiner that waits with its address shown offers at least this one (it has a mesh id), and
// it carries both mesh ids, so the pair trusts each other on the LAN at once.
inline constexpr std::uint32_t kPairVersionTypedAddress = kPairVersionNamesBound;

inline bool pair_version_has_mesh_ids(std::uint32_t v) { return v >= kPairVersionMeshIds; }
inline bool pair_version_has_adopt_ack(std::uint32_t v) { return v >= kPairVersionAdoptAck; }
inline bool pair_version_binds_names(std::uint32_t v) { return v >= kPairVersionNamesBound; }
inline bool pair_version_binds_offers(std::uint32_t v) { return v >= kPairVersionOffersBound; }
inline bool pair_version_binds_request(std::uint32_t v) { return v >= kPairVersionRequestBound; }
inline bool pair_version_binds_reply(std::uint32_t v) { return v >= kPairVersionReplyBound; }

// What a pairing ends with, on both devices, when something between them changed what they offered
// each other: an offer talked down to an older version, or a join request rewritten on its way.
inline constexpr std::string_view kPairDowngradeText =
    "Pairing stopped: something on the network changed what the two devices offered each other. Try again, "
    "on a network you trust.";

// The highest version a joiner accepts: the newest with a usable mesh id of its own, else 3.
std::uint32_t pair_offered_version(std::string_view own_mesh_id);

// The version an approver speaks to a joiner that advertised `advertised` (nothing when it is not
// known, as at a typed address): 3 without a usable mesh id of its own, kPairVersionTypedAddress
// without an advertisement, 3 below 4, otherwise the advertised version capped at the newest this
// build speaks.
std::uint32_t pair_choose_version(std::string_view own_mesh_id, std::optional<std::uint32_t> advertised);

// An advertised version text ("pv"): 1 to 4 ASCII digits with a value from 1 to 1000.
std::optional<std::uint32_t> pair_version_text_parse(std::string_view text);

}  // namespace kst::pairing
