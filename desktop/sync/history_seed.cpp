#include "desktop/sync/history_seed.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/ordered_pipeline.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_file.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/clip_label.hpp"

namespace kst::desktop::sync {
namespace {

// A batch is one read of history.db: at most this many rows and about this many bytes of stored
// files, so the batches in flight (two more than the helpers) hold a few MiB however large the
// clips are, and the helpers share even a short history.
constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// Start-up shares the processor with the rest of the program's own start and the desktop's.
constexpr unsigned kMostHelpers = 3;

struct SeedBatch {
  std::vector<kst::history::ClipSeedScan::Clip> clips;
  std::vector<std::optional<history::HistoryEntry>> entries;
  std::vector<Bytes> payloads;
};

}  // namespace

crypto::Bytes32 files_fingerprint(std::span<const FileDigest> files) {
  Bytes all;
  for (const auto& f : files) {
    all.insert(all.end(), f.name.begin(), f.name.end());
    all.push_back(0);
    all.insert(all.end(), f.digest.begin(), f.digest.end());
  }
  return crypto::core_sha256(all);
}

NewestOwnClip recent_seed_from_history(kst::history::HistoryStore& store, std::uint64_t count,
                                       const crypto::VaultKeyring& subkeys, RecentHistory& recent, std::size_t limit,
                                       std::string_view own_device) {
  auto scan = kst::history::ClipSeedScan::open(store, count);
  if (!scan || scan->rows() == 0) return {};
  // The list's indexes grow once, not in steps as the entries come.
  recent.reserve(static_cast<std::size_t>(scan->rows()));
  // The newest clip of this device's own, kept whole until the run ends (a batch's payloads are
  // refilled later): only its fingerprint is wanted, and an image's is worked out once.
  std::string own_mime;
  Bytes own_payload;
  const PipelineShape shape = pipeline_shape(kMostHelpers, true);
  // Item i's batch lives in slot i % slots, as the pipeline keeps item i's buffer: each stage
  // touches a batch only while the pipeline hands it that item.
  std::vector<SeedBatch> batches(shape.slots);
  PipelineStages stages;
  stages.fill = [&](std::uint64_t item, Bytes&) -> Status {
    auto& b = batches[item % batches.size()];
    // The slot's last stored files are let go here, on the thread that read them: a block freed
    // by another thread waits on its maker's allocator lock, and a reader whose blocks three
    // helpers freed ran at half its pace.
    b.clips = scan->next(kBatchRows, kBatchBytes);
    if (b.clips.empty()) return Error("every row read");  // ends the run after the batches before it
    return {};
  };
  stages.work = [&](std::uint64_t item, Bytes&) -> Status {
    auto& b = batches[item % batches.size()];
    b.entries.assign(b.clips.size(), std::nullopt);
    b.payloads.assign(b.clips.size(), Bytes{});
    for (std::size_t i = 0; i < b.clips.size(); ++i) {
      if (!b.clips[i].raw) continue;
      auto opened = format::clip_file_open_derived(subkeys, *b.clips[i].raw);
      if (!opened) continue;
      const auto& row = b.clips[i].row;
      auto& header = opened->header;
      std::string label = kst::sync::clip_summary_label(header.content_type, opened->payload);
      b.entries[i] = recent_entry_of(RecentClip{row.name, std::move(header.device_id), std::move(header.content_type),
                                                row.ts, std::move(label), true, row.saved_path, row.pinned},
                                     opened->payload);
      b.payloads[i] = std::move(opened->payload);
    }
    return {};
  };
  // Each batch goes into the list as one run: one lock and one change told, not one a clip.
  std::vector<RecentInsert> run;
  stages.drain = [&](std::uint64_t item, Bytes&) -> Status {
    auto& b = batches[item % batches.size()];
    run.clear();
    std::optional<std::size_t> own;  // the batch's newest clip of this device's own
    for (std::size_t i = 0; i < b.entries.size(); ++i) {
      if (!b.entries[i]) continue;
      if (!own_device.empty() && b.entries[i]->device == own_device) {
        own = i;
        own_mime = b.entries[i]->mime;
      }
      run.push_back({std::move(*b.entries[i]), b.payloads[i]});
    }
    recent.push_entries(run, limit);
    if (own) own_payload = std::move(b.payloads[*own]);
    return {};
  };
  // Each batch takes at least one row, so the rows bound the batches; the fill ends the run at
  // the first batch past them.
  OrderedPipeline(shape, std::move(stages)).run(0, scan->rows() + 1);
  NewestOwnClip newest;
  if (own_mime == format::kMimeFilesClip) {
    if (auto files = format::files_payload_decode(own_payload)) {
      std::vector<FileDigest> digests;
      for (const auto& f : files.value()) digests.push_back({f.entry.name, crypto::core_sha256(f.bytes)});
      newest.files = files_fingerprint(digests);
    }
  } else if (!own_mime.empty()) {
    newest.content = clip::clip_content_fingerprint(own_mime, own_payload);
  }
  return newest;
}

}  // namespace kst::desktop::sync
