#include "desktop/sync/history_seed.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/ordered_pipeline.hpp"
#include "core/format/clip_file.hpp"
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
  std::span<const kst::history::ClipRow> rows;
  std::vector<std::optional<Bytes>> raws;
  std::vector<std::optional<history::HistoryEntry>> entries;
  std::vector<Bytes> payloads;
};

}  // namespace

void recent_seed_from_history(kst::history::HistoryStore& store, std::span<const kst::history::ClipRow> rows,
                              const crypto::VaultKeyring& subkeys, RecentHistory& recent, std::size_t limit) {
  if (rows.empty()) return;
  // The list's indexes grow once, not in steps as the entries come.
  recent.reserve(rows.size());
  const PipelineShape shape = pipeline_shape(kMostHelpers, true);
  // Item i's batch lives in slot i % slots, as the pipeline keeps item i's buffer: each stage
  // touches a batch only while the pipeline hands it that item.
  std::vector<SeedBatch> batches(shape.slots);
  std::size_t at = 0;
  PipelineStages stages;
  stages.fill = [&](std::uint64_t item, Bytes&) -> Status {
    if (at >= rows.size()) return Error("every row read");  // ends the run after the batches before it
    auto& b = batches[item % batches.size()];
    // The slot's last stored files are let go here, on the thread that read them: a block freed
    // by another thread waits on its maker's allocator lock, and a reader whose blocks three
    // helpers freed ran at half its pace.
    const auto ahead = rows.subspan(at, std::min(kBatchRows, rows.size() - at));
    b.raws = kst::history::history_clip_raws(store, ahead, kBatchBytes);
    b.rows = ahead.first(b.raws.size());
    at += b.raws.size();
    return {};
  };
  stages.work = [&](std::uint64_t item, Bytes&) -> Status {
    auto& b = batches[item % batches.size()];
    b.entries.assign(b.rows.size(), std::nullopt);
    b.payloads.assign(b.rows.size(), Bytes{});
    for (std::size_t i = 0; i < b.rows.size(); ++i) {
      if (!b.raws[i]) continue;
      auto opened = format::clip_file_open_derived(subkeys, *b.raws[i]);
      if (!opened) continue;
      const auto& row = b.rows[i];
      auto& header = opened->header;
      std::string label = kst::sync::clip_summary_label(header.content_type, opened->payload);
      b.entries[i] = recent_entry_of(RecentClip{row.name, std::move(header.device_id), std::move(header.content_type),
                                                row.ts, std::move(label), true, row.saved_path, row.pinned},
                                     opened->payload);
      b.payloads[i] = std::move(opened->payload);
    }
    return {};
  };
  stages.drain = [&](std::uint64_t item, Bytes&) -> Status {
    auto& b = batches[item % batches.size()];
    for (std::size_t i = 0; i < b.entries.size(); ++i)
      if (b.entries[i]) recent.push_entry(std::move(*b.entries[i]), b.payloads[i], limit);
    return {};
  };
  // Each batch takes at least one row, so the rows bound the batches; the fill ends the run at
  // the first batch past them.
  OrderedPipeline(shape, std::move(stages)).run(0, rows.size() + 1);
}

}  // namespace kst::desktop::sync
