#include "core/mesh/mesh_event_records.hpp"

#include <limits>

#include "core/base/encoding.hpp"
#include "core/format/clip_file.hpp"
#include "core/format/sync_method.hpp"
#include "core/json/codec.hpp"

namespace kst::mesh {

json::RecordSpec kst_record(const MarkerEvent*) {
  using namespace kst::json;
  return record("MarkerEvent", field("name", &MarkerEvent::name), field("kind", &MarkerEvent::kind),
                field("ts", &MarkerEvent::ts));
}

json::RecordSpec kst_record(const ModeEvent*) {
  using namespace kst::json;
  return record("ModeEvent", field("mode", &ModeEvent::mode), field("ts", &ModeEvent::ts),
                field("webdav", &ModeEvent::webdav, kSkipIfNone));
}

bool timestamp_plausible(std::uint64_t ts, std::uint64_t now_ms) {
  const std::uint64_t bound = now_ms > std::numeric_limits<std::uint64_t>::max() - kClockSkewMs
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now_ms + kClockSkewMs;
  return ts != 0 && ts < bound;
}

bool marker_event_is_valid(const MarkerEvent& e, std::uint64_t now_ms) {
  const bool kind_ok = e.kind == "pin" || e.kind == "unpin" || e.kind == "del";
  return kind_ok && timestamp_plausible(e.ts, now_ms) && format::is_clip_file_name(e.name);
}

bool mode_event_is_valid(const ModeEvent& e, std::uint64_t now_ms) {
  const auto method = format::sync_method_from_word(e.mode);
  if (!method || !timestamp_plausible(e.ts, now_ms)) return false;
  switch (*method) {
    case format::SyncMethod::kFolder:
    case format::SyncMethod::kLanOnly:
      return !e.webdav.has_value();
    case format::SyncMethod::kWebdav:
      return e.webdav.has_value() && e.webdav->size() <= kModeWebdavMax && base64_decode(*e.webdav).ok();
  }
  return false;
}

}  // namespace kst::mesh
