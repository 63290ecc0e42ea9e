#include "desktop/history/history_state.hpp"

#include "core/base/log.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::history {

json::RecordSpec kst_record(const HistoryEntry*) {
  using namespace kst::json;
  using E = HistoryEntry;
  return record("HistoryEntry", field("id", &E::id), field("name", &E::name), field("ts", &E::ts),
                field("device", &E::device), field("mime", &E::mime), field("preview", &E::preview),
                field("saved", &E::saved), field("saved_path", &E::saved_path), field("pinned", &E::pinned),
                field("thumb", &E::thumb));
}

void SearchIdMap::add(std::uint64_t id, ClipRef ref) {
  auto l = g_.lock();
  auto& [map, fifo] = *l;
  if (!map.emplace(id, std::move(ref)).second) return;
  fifo.push_back(id);
  while (fifo.size() > kCapacity) {
    map.erase(fifo.front());
    fifo.pop_front();
  }
}

std::optional<ClipRef> SearchIdMap::find(std::uint64_t id) {
  auto l = g_.lock();  // a poisoned map is read all the same
  auto it = l->first.find(id);
  if (it == l->first.end()) return std::nullopt;
  return it->second;
}

Result<format::OpenedClip> KeyringClipOpener::open_clip(ByteView sealed) {
  auto l = keyring_.lock();
  if (l.was_poisoned()) return Error("Sync engine is busy.");
  return format::clip_file_open(*l, sealed);
}

namespace {

// The keys copied out of the engine: opened without any lock, as nothing else holds them. The
// clip subkeys are derived once, not for each of the clips a search opens.
class KeyringSnapshotOpener final : public ClipOpener {
 public:
  explicit KeyringSnapshotOpener(const crypto::VaultKeyring& keyring) : subkeys_(format::clip_file_subkeys(keyring)) {}
  Result<format::OpenedClip> open_clip(ByteView sealed) override {
    return format::clip_file_open_derived(subkeys_, sealed);
  }

 private:
  const crypto::VaultKeyring subkeys_;
};

}  // namespace

std::unique_ptr<ClipOpener> keyring_snapshot_opener(const crypto::VaultKeyring& keyring) {
  return std::make_unique<KeyringSnapshotOpener>(keyring);
}

Result<std::unique_ptr<ClipOpener>> KeyringClipOpener::snapshot() {
  auto l = keyring_.lock();
  if (l.was_poisoned()) return Error("Sync engine is busy.");
  return keyring_snapshot_opener(*l);
}

void received_clip_hook(HistoryShared& shared) {
  std::function<void()> callback;
  {
    auto l = shared.received_clip_callback.lock();
    callback = *l;
  }
  if (callback) callback();
}

std::optional<ClipRef> history_item_lookup(HistoryRuntime& rt, std::uint64_t id) {
  {
    auto q = rt.shared.recent.lock();
    if (!q.was_poisoned())
      if (const auto* e = q->find_id(id)) return ClipRef{e->name, e->mime};
  }
  return rt.search_ids.find(id);
}

LoopSend history_loop_send(HistoryLoopSlot& slot, HistoryLoopRequest request) {
  std::shared_ptr<HistoryLoop> loop;
  {
    auto l = slot.lock();
    if (l.was_poisoned()) return LoopSend::kBusy;
    loop = *l;
  }
  if (!loop) return LoopSend::kNoLoop;
  return loop->post(std::move(request)) ? LoopSend::kSent : LoopSend::kLoopGone;
}

}  // namespace kst::desktop::history
