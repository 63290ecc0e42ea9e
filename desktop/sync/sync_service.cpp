/*
 * Joins the service list to the engine host: most calls go straight to the host, and the one other
 * thing held here is the pointer to the general service's dialogs. `start` sets that pointer, so
 * it has to run before `commands` for the folder choice rows to be listed. Requests and settings
 * changes go through the request slot in the host's deps, which `start` also attaches to the
 * general service.
 */
#include "desktop/sync/sync_service.hpp"

#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/folder_choice_command.hpp"
#include "desktop/sync/sync_command_table.hpp"
#include "desktop/sync/sync_commands.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/sync/sync_service_settings.hpp"

namespace kst::desktop::sync {

Status SyncService::start(service::ServiceContext& context) {
  if (!host_) return Error("no engine host");
  // Without the general service the start still succeeds; `dialogs_` just stays null.
  if (auto general = context.need<general::GeneralService>(name(), "general"); general.ok()) {
    (*general)->engine_requests_attach(host_->deps().requests);
    dialogs_ = (*general)->runtime();
  }
  return {};
}

std::optional<crypto::Key32> SyncService::engine_session_key() {
  auto key = sync_engine_session_key(*host_);
  if (!key.ok()) return std::nullopt;
  return std::move(key).value();
}

Result<std::shared_ptr<storage::SyncBackend>> SyncService::vault_backend(const settings::AppConfig& config,
                                                                         bool prepared) {
  const BackendContext& backend = host_->deps().backend;
  return prepared ? sync_backend_from_config_prepared(config, backend) : sync_backend_from_config(config, backend);
}

bool SyncService::post_request(LoopRequest request) {
  // The slot's lock is held for this line only; the copied pointer keeps the queue alive while the
  // request is posted without the lock.
  std::shared_ptr<settings::SyncRequestSink> sink = *host_->deps().requests.lock();
  // An empty slot gives null here, as does a sink of another type, and both come back as false.
  auto* queue = dynamic_cast<SyncRequestQueue*>(sink.get());
  return queue && queue->post_request(std::move(request));
}

bool SyncService::poll_now() { return sync_poll_now(*host_); }

void SyncService::stop() { host_->shutdown(); }

std::vector<commands::CommandEntry> SyncService::commands() {
  auto rows = sync_command_entries(*host_);
  if (dialogs_)
    for (auto& row : folder_choice_command_entries(*dialogs_, *host_)) rows.push_back(std::move(row));
  return rows;
}

void SyncService::settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) {
  sync_settings_follow(host_->deps().requests, before, after);
}

}  // namespace kst::desktop::sync
