#include "desktop/lan/peer_list_answer.hpp"

namespace kst::desktop::lan {
namespace {

void age_by(std::optional<std::uint64_t>& age, std::uint64_t secs) {
  if (age) *age += secs;
}

}  // namespace

void PeerListAnswer::changed() {
  std::lock_guard l(m_);
  ++version_;
}

void PeerListAnswer::mesh_changes(std::uint64_t count) {
  std::lock_guard l(m_);
  if (mesh_count_ != count) ++version_;
  mesh_count_ = count;
}

PeerListAnswer::Rows PeerListAnswer::get(const void* source, std::chrono::steady_clock::time_point now,
                                         const std::function<Rows()>& make) {
  std::uint64_t version = 0;
  {
    std::lock_guard l(m_);
    version = version_;
    if (kept_ && kept_->version == version && kept_->source == source && now >= kept_->made_at &&
        now - kept_->made_at < kPeerListKeptFor) {
      const auto secs =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - kept_->made_at).count());
      Rows rows = kept_->rows;
      for (auto& r : rows) {
        age_by(r.last_seen_secs, secs);
        age_by(r.last_inbound_secs, secs);
        age_by(r.last_dial_ok_secs, secs);
      }
      return rows;
    }
  }
  // Made outside the lock: a change meanwhile bumps the version, and the next ask makes them again.
  Rows rows = make();
  std::lock_guard l(m_);
  kept_ = Kept{version, source, now, rows};
  return rows;
}

}  // namespace kst::desktop::lan
