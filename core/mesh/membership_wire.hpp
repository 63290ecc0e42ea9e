#pragma once
// The membership journal as JSON: the content of membership.json, the snapshot two devices trade
// in the "members" exchange, and the input of the membership digest. Because of the digest the
// writer is canonical: keys in declaration order, optional keys left out exactly when empty,
// counter maps in ascending id order, compact, non-ASCII as its own UTF-8 bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::mesh {

// Remover (or seen) device id -> counter, ascending bytewise.
using CounterMap = std::map<std::string, std::uint64_t>;

struct WireAdmission {
  CounterMap seen;     // written only when non-empty
  std::string issuer;  // required
  std::string name;    // always written, defaults to ""
  friend bool operator==(const WireAdmission&, const WireAdmission&) = default;
};

struct WireEntry {
  std::string id;
  std::string device_pub;                  // base64 of the 32-byte key; written only when non-empty
  CounterMap removals;                     // written only when non-empty
  std::optional<WireAdmission> admission;  // written only when present; null reads as absent
  friend bool operator==(const WireEntry&, const WireEntry&) = default;
};

struct WireSnapshot {
  std::uint32_t v = 0;
  std::vector<WireEntry> entries;
  friend bool operator==(const WireSnapshot&, const WireSnapshot&) = default;
};

json::RecordSpec kst_record(const WireAdmission*);
json::RecordSpec kst_record(const WireEntry*);
json::RecordSpec kst_record(const WireSnapshot*);

inline constexpr std::uint32_t kWireSnapshotVersion = 1;

// The canonical compact bytes.
std::string wire_snapshot_serialize(const WireSnapshot& s);
// Any JSON form the readers accept (object or positional array, unknown keys ignored); a decode
// error names the first problem ("missing field `id`", "duplicate field `v`").
Result<WireSnapshot> wire_snapshot_deserialize(ByteView bytes);

// The admission in force when a member has two: the greater by (sum of seen counters, saturating;
// the seen list compared pair by pair, a longer list winning over its prefix; issuer; name). Of
// two equal ones the current stays.
std::optional<WireAdmission> admission_pick_dominant(const std::optional<WireAdmission>& current,
                                                     const std::optional<WireAdmission>& incoming);

}  // namespace kst::mesh
