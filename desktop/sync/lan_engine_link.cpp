/*
 * Answers the LAN side's questions about clips from the engine's state and passes what arrives
 * from other devices to the sync loop. Lookups take the engine's lock and read the clip store, if
 * there is one, or the in-memory indexes; received clips and markers are posted to the request
 * queue without that lock. The engine's own sequence counter is the one thing raised here
 * directly, when another device's vector shows higher numbers than this device has counted.
 */
#include "desktop/sync/lan_engine_link.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/peer_state.hpp"
#include "core/lan/version_vector_wire.hpp"
#include "core/store/clip_store.hpp"
#include "desktop/sync/sync_loop_seam.hpp"

namespace kst::desktop::sync {

namespace {

class EngineLink final : public kst::lan::LanEngineLink {
 public:
  EngineLink(std::shared_ptr<EngineHandle> engine, std::shared_ptr<SyncRequestQueue> requests,
             std::shared_ptr<kst::history::PeerStateDb> peer_states, const Clock& clock)
      : engine_(std::move(engine)),
        requests_(std::move(requests)),
        peer_states_(std::move(peer_states)),
        clock_(clock) {}

  void store_received_clip(std::string name, Bytes bytes) override {
    // Made before the post, which moves the name away, so the failure line can still show it.
    const std::string shown = log_outside(name);
    if (!requests_->post_request(LanClipReceivedRequest{std::move(name), std::move(bytes)}))
      log_line(fmt::format("error: lan clip {} not handed to the sync loop (channel closed)", shown));
  }

  // Gives none when the name does not parse or the clip is deleted or unreadable. A record in the
  // clip store settles the question: if it is tombstoned or its bytes cannot be read, the
  // backend's file is not tried instead.
  std::optional<Bytes> local_clip_by_name(std::string_view name) override {
    const auto parsed = format::clip_file_name_parse(name);
    if (!parsed) return std::nullopt;
    std::lock_guard l(engine_->lock);
    kst::sync::SyncEngine& e = engine_->engine;
    if (e.deleted_names.contains(name)) return std::nullopt;
    if (e.clip_store) {
      if (const store::ClipRecord* rec = store::clip_store_find(*e.clip_store, name)) {
        if (rec->tombstoned) return std::nullopt;
        auto bytes = store::clip_store_clip_bytes(*e.clip_store, name);
        if (!bytes.ok()) {
          log_line(fmt::format("error: lan clip {} could not be read from the clip store: {}", log_outside(name),
                               bytes.error().to_string()));
          return std::nullopt;
        }
        return std::move(*bytes);
      }
    }
    if (!e.header_index.contains(name) || !e.backend) return std::nullopt;
    // A deletion marker beside the file means the clip is gone even while the file still lies there.
    if (e.backend->read(std::string(name) + ".del").ok()) return std::nullopt;
    auto file = e.backend->read(name);
    if (!file.ok()) return std::nullopt;
    const auto header = format::clip_file_parse_header(*file);
    // The header has to carry the same time and device as the file name; a file that says
    // otherwise is not handed out under that name.
    if (!header.ok() || header->header.created_at != parsed->created_at ||
        header->header.device_id != parsed->device_id)
      return std::nullopt;
    return std::move(file).value();
  }

  bool deleted(std::string_view name) override {
    std::lock_guard l(engine_->lock);
    kst::sync::SyncEngine& e = engine_->engine;
    if (e.deleted_names.contains(name)) return true;
    if (!e.clip_store) return false;
    const store::ClipRecord* rec = store::clip_store_find(*e.clip_store, name);
    return rec && rec->tombstoned;
  }

  bool hand_markers(const std::vector<kst::mesh::MarkerEvent>& events) override {
    LanMarkersRequest r;
    for (const auto& e : events) r.markers.push_back({e.name, e.kind, e.ts});
    return requests_->post_request(std::move(r));
  }

  // None means there is no clip store, which differs from a store whose vector is empty.
  std::optional<store::VersionVector> cached_version_vector() override {
    std::lock_guard l(engine_->lock);
    if (!engine_->engine.clip_store) return std::nullopt;
    return engine_->engine.clip_store->version_vector();
  }

  // Store records come first, then indexed files the store did not give. For example, with
  // sequences 5 to 8 of a device missing, a store that yields 5 and 6 and an index holding 6 and
  // 7, the index adds only 7.
  std::vector<std::string> names_peer_lacks(const std::vector<store::SeqRun>& missing) override {
    std::vector<std::string> out;
    std::set<std::pair<std::string, std::uint64_t>> chosen;
    std::lock_guard l(engine_->lock);
    kst::sync::SyncEngine& e = engine_->engine;
    std::set<std::string, std::less<>> tombstones;
    if (e.clip_store) {
      tombstones = store::clip_store_tombstone_ids(*e.clip_store);
      for (auto& ref : store::clip_store_records_for_peer(*e.clip_store, missing)) {
        if (e.deleted_names.contains(ref.id)) continue;
        chosen.emplace(ref.device, ref.seq);
        out.push_back(std::move(ref.id));
      }
    }
    for (const auto& [name, facts] : e.header_index) {
      // Entries with sequence 0 are left out, as are deleted ones, which the index can still list.
      if (facts.seq == 0 || tombstones.contains(name) || e.deleted_names.contains(name)) continue;
      if (chosen.contains({facts.device_id, facts.seq}) || !in_ranges(missing, facts.device_id, facts.seq)) continue;
      chosen.emplace(facts.device_id, facts.seq);
      out.push_back(name);
    }
    return out;
  }

  std::vector<kst::lan::IndexHit> names_in_ranges(const std::vector<store::SeqRun>& missing) override {
    std::vector<kst::lan::IndexHit> out;
    std::lock_guard l(engine_->lock);
    kst::sync::SyncEngine& e = engine_->engine;
    // Keyed by device and sequence. emplace keeps the first name for a key, so one from
    // header_index wins over one from recent_by_device. The map's order also decides which hits
    // survive the cap: the lowest device ids, then their lowest sequences.
    std::map<std::pair<std::string, std::uint64_t>, std::string> index;
    for (const auto& [name, facts] : e.header_index)
      if (facts.seq != 0) index.emplace(std::pair{facts.device_id, facts.seq}, name);
    for (const auto& [device, seqs] : e.recent_by_device)
      for (const auto& [seq, name] : seqs) index.emplace(std::pair{device, seq}, name);
    for (const auto& [key, name] : index) {
      if (out.size() >= kst::lan::kVvClipsMax) break;
      if (in_ranges(missing, key.first, key.second)) out.push_back({key.first, key.second, name});
    }
    return out;
  }

  void peer_vector_seen(std::string_view peer, const store::VersionVector& vv) override {
    // What the peer said it holds, for the device-health view: delivery is judged only from it.
    if (peer_states_) {
      // Saved before the engine's lock is taken, so this write does not hold up the engine, and
      // whatever the counter check below decides. A clock before the epoch is stored as 0.
      const std::int64_t now = clock_.wall_ms();
      kst::history::peer_state_save(*peer_states_, peer, vv, now > 0 ? static_cast<std::uint64_t>(now) : 0);
    }
    std::lock_guard l(engine_->lock);
    kst::sync::SyncEngine& e = engine_->engine;
    const auto top = store::version_vector_highest_held(vv, e.device_id);
    // Without a store, own_seq is the next number to give, so the last one used is one less: 6
    // means 5 are counted. A vector holding 9 of ours then moves own_seq to 10, while one holding
    // 5 or less changes nothing.
    const std::uint64_t current = e.clip_store ? e.clip_store->this_device_seq() : (e.own_seq > 0 ? e.own_seq - 1 : 0);
    // A peer holding sequences of ours beyond what we count: this device lost its state, and must
    // not number new clips with sequences the peer already holds. A jump too far is not believed.
    if (top <= current || top - current > kst::lan::kVersionVectorSeqMax) return;
    if (!e.clip_store) {
      e.own_seq = top + 1;  // the next sequence to number
      return;
    }
    if (auto raised = store::clip_store_raise_own_seq(*e.clip_store, e.device_id, top); !raised.ok())
      log_line(fmt::format("error: could not raise the capture counter past {}'s vector: {}", log_outside(peer),
                           raised.error().message()));
  }

 private:
  // Both ends of a run are included, so a run from 4 to 4 holds one sequence.
  static bool in_ranges(const std::vector<store::SeqRun>& runs, std::string_view device, std::uint64_t seq) {
    for (const auto& r : runs)
      if (r.device == device && r.first <= seq && seq <= r.last) return true;
    return false;
  }

  std::shared_ptr<EngineHandle> engine_;
  std::shared_ptr<SyncRequestQueue> requests_;
  std::shared_ptr<kst::history::PeerStateDb> peer_states_;  // none: nothing is kept
  // Held by reference, so the clock must outlive the link; the shared pointers above keep their
  // objects alive themselves.
  const Clock& clock_;
};

}  // namespace

std::shared_ptr<kst::lan::LanEngineLink> lan_engine_link_new(std::shared_ptr<EngineHandle> engine,
                                                             std::shared_ptr<SyncRequestQueue> requests,
                                                             std::shared_ptr<kst::history::PeerStateDb> peer_states,
                                                             const Clock& clock) {
  return std::make_shared<EngineLink>(std::move(engine), std::move(requests), std::move(peer_states), clock);
}

}  // namespace kst::desktop::sync
