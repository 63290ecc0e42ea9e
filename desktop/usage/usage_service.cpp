/*
 * Guards one shared store between the features that count bytes, the LAN route and a reset. A
 * reset calls close_store and later reopen_store; in between the store object stays but its
 * database is null, so counting does nothing.
 */
#include "desktop/usage/usage_service.hpp"

#include "core/base/log.hpp"
#include "core/lan/single_requests.hpp"
#include "desktop/usage/lan_usage_intake.hpp"
#include "desktop/usage/usage_recording.hpp"

namespace kst::desktop::usage {

Status UsageService::start(service::ServiceContext& context) {
  folders_ = context.folders;
  clock_ = context.clock;
  return {};
}

void UsageService::record(std::string_view category, std::string_view transport, std::string_view direction,
                          std::uint64_t bytes) {
  // Whole seconds are stored: 1,999 ms counts as second 1.
  if (store_ && clock_) usage_record(*store_, category, transport, direction, bytes, clock_->wall_ms() / 1000);
}

void UsageService::close_store() {
  if (!store_) return;
  std::lock_guard l(store_->m);
  store_->db.reset();
}

void UsageService::reopen_store(std::string_view device_id) {
  if (!store_) return;
  // Starting as an error sends a missing data folder down the same in-memory path as a failed
  // open.
  Result<std::unique_ptr<UsageDb>> db = Error("no data dir");
  if (auto data = folders_ ? folders_->data_dir() : std::nullopt) db = usage_db_create(*data / "usage.db", device_id);
  if (!db) {
    log_line("warn: reopen usage.db failed (" + db.error().to_string() + "); using in-memory usage store");
    db = usage_db_open();
  }
  // The database is opened before the lock is taken; id and handle then change together, so no
  // event is filed under the old id in the new database.
  std::lock_guard l(store_->m);
  store_->device_id = std::string(device_id);
  store_->db = db ? std::move(db).value() : nullptr;
}

std::vector<service::LanRoute> UsageService::lan_routes() {
  ::kst::lan::UsageRowsSink keep;
  // The lambda holds its own shared_ptr, so the store lives as long as the route does.
  if (store_)
    keep = [store = store_](std::string_view peer, ByteView rows) { usage_ingest_peer_rows(*store, peer, rows); };
  return {{"usage", [keep = std::move(keep)](::kst::lan::Session& session, ::kst::mesh::MeshState&) {
             return ::kst::lan::lan_serve_usage(session, keep);
           }}};
}

}  // namespace kst::desktop::usage
