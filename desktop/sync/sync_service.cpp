#include "desktop/sync/sync_service.hpp"

#include "desktop/sync/sync_command_table.hpp"
#include "desktop/sync/sync_commands.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/sync/sync_service_settings.hpp"

namespace kst::desktop::sync {

Status SyncService::start(service::ServiceContext& context) {
  (void)context;
  if (!host_) return Error("no engine host");
  return {};
}

std::optional<crypto::Key32> SyncService::engine_session_key() {
  auto key = sync_engine_session_key(*host_);
  if (!key.ok()) return std::nullopt;
  return std::move(key).value();
}

bool SyncService::post_request(LoopRequest request) {
  std::shared_ptr<settings::SyncRequestSink> sink = *host_->deps().requests.lock();
  auto* queue = dynamic_cast<SyncRequestQueue*>(sink.get());
  return queue && queue->post_request(std::move(request));
}

bool SyncService::poll_now() { return sync_poll_now(*host_); }

void SyncService::stop() { host_->shutdown(); }

std::vector<commands::CommandEntry> SyncService::commands() { return sync_command_entries(*host_); }

void SyncService::settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) {
  sync_settings_follow(host_->deps().requests, before, after);
}

}  // namespace kst::desktop::sync
