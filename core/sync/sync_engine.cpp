/*
 * Builds the engine's starting state and maintains two of its per-name collections, the header
 * index and the deleted names. The functions take no lock themselves, so the caller must hold the
 * engine's.
 */
#include "core/sync/sync_engine.hpp"

#include "core/format/clip_file.hpp"

namespace kst::sync {

SyncEngine sync_engine_new(std::shared_ptr<storage::SyncBackend> backend, crypto::VaultKeyring keys,
                           std::string device_id, EngineLimits limits) {
  SyncEngine e;
  e.device_id = std::move(device_id);
  e.backend = std::move(backend);
  e.keys = std::move(keys);
  e.limits = limits;
  return e;
}

void sync_index_clip_header(SyncEngine& engine, std::string_view name, ByteView sealed) {
  auto parsed_name = format::clip_file_name_parse(name);
  if (!parsed_name) return;
  auto header = format::clip_file_parse_header(sealed);
  if (!header) return;
  const auto& h = header.value().header;
  // The name can be changed without touching the file, so a header that disagrees with it is not
  // indexed; an entry already held under that name stays.
  if (h.created_at != parsed_name->created_at || h.device_id != parsed_name->device_id) return;
  engine.header_index[std::string(name)] = HeaderFacts{h.device_id, h.seq, h.created_at, h.content_type};
}

// The set is ordered by name, so the smallest string goes first, not the one added earliest.
void sync_trim_deleted_names(SyncEngine& engine) {
  while (engine.deleted_names.size() > kDeletedNamesMax) engine.deleted_names.erase(engine.deleted_names.begin());
}

}  // namespace kst::sync
