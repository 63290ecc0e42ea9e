#include "tests/support/memory_engine_link.hpp"

namespace kst::test {

void MemoryEngineLink::store_received_clip(std::string name, Bytes bytes) {
  std::lock_guard l(m);
  received.emplace_back(std::move(name), std::move(bytes));
}

std::optional<Bytes> MemoryEngineLink::local_clip_by_name(std::string_view name) {
  std::lock_guard l(m);
  if (deleted_names.contains(name)) return std::nullopt;
  const auto it = local.find(name);
  if (it == local.end()) return std::nullopt;
  return it->second;
}

bool MemoryEngineLink::deleted(std::string_view name) {
  std::lock_guard l(m);
  return deleted_names.contains(name);
}

bool MemoryEngineLink::hand_markers(const std::vector<mesh::MarkerEvent>& events) {
  std::lock_guard l(m);
  if (!takes_markers) return false;
  markers.insert(markers.end(), events.begin(), events.end());
  return true;
}

std::optional<store::VersionVector> MemoryEngineLink::cached_version_vector() {
  std::lock_guard l(m);
  return vv;
}

std::vector<std::string> MemoryEngineLink::names_peer_lacks(const std::vector<store::SeqRun>& missing) {
  std::vector<std::string> out;
  for (const auto& hit : names_in_ranges(missing)) out.push_back(hit.name);
  return out;
}

std::vector<lan::IndexHit> MemoryEngineLink::names_in_ranges(const std::vector<store::SeqRun>& missing) {
  std::lock_guard l(m);
  std::vector<lan::IndexHit> out;
  for (const auto& r : missing) {
    const auto dev = index.find(r.device);
    if (dev == index.end()) continue;
    for (auto it = dev->second.lower_bound(r.first); it != dev->second.end() && it->first <= r.last; ++it)
      if (!deleted_names.contains(it->second)) out.push_back({r.device, it->first, it->second});
  }
  return out;
}

void MemoryEngineLink::peer_vector_seen(std::string_view peer, const store::VersionVector& v) {
  std::lock_guard l(m);
  seen[std::string(peer)] = v;
}

void MemoryEngineLink::hold(const std::string& device, std::uint64_t seq, const std::string& name, Bytes bytes) {
  std::lock_guard l(m);
  local[name] = std::move(bytes);
  index[device][seq] = name;
  if (!vv) vv.emplace();
  (void)store::version_vector_record(*vv, device, seq);
}

void MemoryEngineLink::erase(const std::string& name) {
  std::lock_guard l(m);
  deleted_names.insert(name);
}

std::vector<std::string> MemoryEngineLink::received_names() {
  std::lock_guard l(m);
  std::vector<std::string> out;
  for (const auto& r : received) out.push_back(r.first);
  return out;
}

std::map<std::string, store::VersionVector> MemoryEngineLink::peer_vectors() {
  std::lock_guard l(m);
  return seen;
}

}  // namespace kst::test
