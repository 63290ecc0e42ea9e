#include "desktop/mesh/device_health_records.hpp"

#include <utility>

#include "core/json/codec.hpp"

namespace kst::desktop::mesh {

json::RecordSpec kst_record(const PeerPresence*) {
  using namespace kst::json;
  using P = PeerPresence;
  return record("PeerPresence", field("deviceId", &P::device_id), field("name", &P::name), field("online", &P::online),
                field("presence", &P::presence), field("lastSeenSecs", &P::last_seen_secs),
                field("delivery", &P::delivery), field("waiting", &P::waiting), field("vectorKnown", &P::vector_known),
                field("reach", &P::reach));
}

json::RecordSpec kst_record(const PeerSyncSummary*) {
  using namespace kst::json;
  using S = PeerSyncSummary;
  return record("PeerSyncSummary", field("rows", &S::rows), field("gone", &S::gone), field("upToDate", &S::up_to_date),
                field("counted", &S::counted), field("worst", &S::worst));
}

json::RecordSpec kst_record(const ReplicationRow*) {
  using namespace kst::json;
  using R = ReplicationRow;
  return record("ReplicationRow", field("deviceId", &R::device_id), field("name", &R::name),
                field("lastSeenSecs", &R::last_seen_secs), field("producedWatermark", &R::produced_watermark),
                field("replicatedWatermark", &R::replicated_watermark), field("catchingUp", &R::catching_up));
}

json::RecordSpec kst_record(const DeviceCount*) {
  using namespace kst::json;
  return record("DeviceCount", field("deviceId", &DeviceCount::device_id), field("count", &DeviceCount::count));
}

json::RecordSpec kst_record(const PeerStatusRow*) {
  using namespace kst::json;
  using R = PeerStatusRow;
  return record("PeerStatusRow", field("deviceId", &R::device_id), field("name", &R::name), field("online", &R::online),
                field("trusted", &R::trusted), field("identityConfirmed", &R::identity_confirmed),
                field("addresses", &R::addresses), field("waiting", &R::waiting), field("reach", &R::reach),
                field("lastSeenSecs", &R::last_seen_secs), field("vectorKnown", &R::vector_known));
}

namespace {
std::uint64_t age_ms(std::uint64_t contact_ms, std::uint64_t now_ms) {
  return now_ms > contact_ms ? now_ms - contact_ms : 0;
}

// Whether `cand` replaces `best` as the worst row: more clips waiting, or as many and away longer.
bool worse_than(const PeerPresence& cand, const PeerPresence& best) {
  if (cand.waiting != best.waiting) return cand.waiting > best.waiting;
  if (!cand.last_seen_secs) return false;
  return !best.last_seen_secs || *cand.last_seen_secs > *best.last_seen_secs;
}
}  // namespace

Presence peer_presence(bool online, std::optional<std::uint64_t> last_contact_ms, std::uint64_t now_ms) {
  if (online) return Presence::kOnline;
  if (!last_contact_ms) return Presence::kNever;
  return age_ms(*last_contact_ms, now_ms) <= kPresenceSeenMaxAgeMs ? Presence::kSeen : Presence::kGone;
}

std::optional<std::uint64_t> peer_last_seen_secs(bool online, std::optional<std::uint64_t> last_contact_ms,
                                                 std::uint64_t now_ms) {
  if (online || !last_contact_ms) return std::nullopt;
  return age_ms(*last_contact_ms, now_ms) / 1000;
}

PeerSyncSummary peer_sync_summary(std::vector<PeerPresence> all) {
  PeerSyncSummary s;
  for (auto& row : all) (row.presence == Presence::kGone ? s.gone : s.rows).push_back(std::move(row));
  const PeerPresence* worst = nullptr;
  for (const auto& row : s.rows) {
    if (row.presence == Presence::kNever) continue;
    ++s.counted;
    if (row.delivery == Delivery::kUpToDate) {
      ++s.up_to_date;
      continue;
    }
    if (!worst || worse_than(row, *worst)) worst = &row;
  }
  if (worst) s.worst = *worst;
  return s;
}

}  // namespace kst::desktop::mesh

namespace kst::desktop::mesh {

json::EnumSpec kst_enum(const Presence*) { return json::enumeration("Presence", "online", "seen", "gone", "never"); }

json::EnumSpec kst_enum(const Delivery*) {
  return json::enumeration("Delivery", "up_to_date", "waiting", "first_sync", "old_version");
}

json::EnumSpec kst_enum(const Reach*) {
  return json::enumeration("Reach", "two_way", "inbound_only", "outbound_only", "unreachable", "unknown");
}

json::EnumSpec kst_enum(const IdentityConfirmed*) {
  return json::enumeration("IdentityConfirmed", "yes", "no", "never");
}

}  // namespace kst::desktop::mesh
