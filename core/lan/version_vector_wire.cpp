/*
 * Prepares, writes, reads and checks the version vectors that two peers swap, and picks which clip
 * names to offer afterwards. An outgoing vector is first cut down by vv_for_peer_version, then
 * encoded and measured by lan_write_version_vector. An incoming one passes the frame cap, the
 * decoder and vv_sanity_check before it is compacted and handed on.
 */
#include "core/lan/version_vector_wire.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/lan/frame.hpp"

namespace kst::lan {

namespace {

Error sanity_error(const std::string& what) {
  return lan_protocol_error("peer version vector exceeds sanity bounds: " + what);
}

}  // namespace

Status vv_sanity_check(const store::VersionVector& vv) {
  if (vv.size() > kVersionVectorDevicesMax)
    return sanity_error(fmt::format("devices={} > {}", vv.size(), kVersionVectorDevicesMax));
  std::uint64_t gaps = 0;
  for (const auto& [device, p] : vv) {
    if (p.contiguous > kVersionVectorSeqMax)
      return sanity_error(fmt::format("contiguous={} > {} for device {}", p.contiguous, kVersionVectorSeqMax, device));
    // Checked besides contiguous because a device can hold numbers beyond its first gap, which
    // contiguous does not cover.
    const std::uint64_t highest = store::version_vector_highest_held(vv, device);
    if (highest > kVersionVectorSeqMax)
      return sanity_error(fmt::format("highest={} > {} for device {}", highest, kVersionVectorSeqMax, device));
    // Saturating: the sum of sizes cannot overflow 64 bits for a frame of 262,144 bytes, but stays safe anyway.
    const std::uint64_t entries = p.gaps.size() + p.held.size();
    gaps = entries > UINT64_MAX - gaps ? UINT64_MAX : gaps + entries;
    if (gaps > kVersionVectorGapsMax)
      return sanity_error(fmt::format("gaps={} > {} at device {}", gaps, kVersionVectorGapsMax, device));
  }
  return {};
}

store::VersionVector vv_for_peer_version(const store::VersionVector& vv) {
  // With 64 devices each gets 6144 / 64 = 96 holes; the max with 1 keeps an empty vector from
  // dividing by zero.
  const std::size_t share =
      std::min(store::kGapRunsMax, kVersionVectorSentHolesMax / std::max<std::size_t>(vv.size(), 1));
  store::VersionVector out;
  for (const auto& [device, p] : vv) {
    std::vector<store::SeqSpan> spans = store::device_progress_spans(p);
    while (!spans.empty() && spans.back().first > kVersionVectorSeqMax) spans.pop_back();
    // Spans starting above the limit are gone by now, so this cut cannot put an end before its
    // start: 999,990 to 1,000,005 becomes 999,990 to 1,000,000.
    if (!spans.empty()) spans.back().second = std::min(spans.back().second, kVersionVectorSeqMax);
    // A device left without spans still gets its entry.
    out.emplace(device, store::device_progress_from_spans(std::move(spans), share));
  }
  return out;
}

Status lan_write_version_vector(Session& s, const store::VersionVector& vv) {
  const std::string payload = store::version_vector_encode(vv);
  if (payload.size() > kVersionVectorFrameMax) return lan_protocol_error("version vector frame too large");
  return s.send(as_bytes(payload));
}

Result<store::VersionVector> lan_read_version_vector(Session& s) {
  auto frame = s.receive(kVersionVectorFrameMax);
  if (!frame.ok()) {
    const CoreError* ce = as_core_error(frame.error());
    // Only the over-cap case is reworded; other read failures go up unchanged.
    if (ce != nullptr && ce->code == CoreErrorCode::kTooLarge)
      return lan_protocol_error("oversized version vector frame");
    return std::move(frame).error();
  }
  KST_TRY(store::VersionVector vv, store::device_progress_deserialize_lan(to_string(*frame)));
  // Comes before compacting, so that step works only on a vector within the bounds.
  KST_TRY_STATUS(vv_sanity_check(vv));
  store::version_vector_compact(vv, SIZE_MAX);
  return vv;
}

std::vector<std::string> vv_trim_recent(std::vector<std::string> names) {
  std::vector<std::pair<std::uint64_t, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& n : names) {
    const auto parsed = format::clip_file_name_parse(n);
    // Names that do not parse get key 0, sort to the front and are therefore the first to be
    // dropped.
    keyed.emplace_back(parsed ? parsed->created_at : 0, std::move(n));
  }
  std::sort(keyed.begin(), keyed.end());
  // 300 names drop the 44 at the front. The 256 kept stay in ascending order, the oldest of them
  // first.
  const std::size_t drop = keyed.size() > kVvClipsMax ? keyed.size() - kVvClipsMax : 0;
  std::vector<std::string> out;
  out.reserve(keyed.size() - drop);
  for (std::size_t i = drop; i < keyed.size(); ++i) out.push_back(std::move(keyed[i].second));
  return out;
}

}  // namespace kst::lan
