#include "desktop/filesend/filesend_lan_service.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "core/filesend/progress_throttle.hpp"
#include "core/json/record.hpp"
#include "desktop/filesend/lan_receive_progress.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

// Receipts report from their session threads; each id's progress passes a 250 ms gate.
class ReceiveEvents {
 public:
  explicit ReceiveEvents(std::function<void(std::string_view, std::string_view)> emit) : emit_(std::move(emit)) {}

  void started(const kf::LanOfferSummary& s) {
    {
      std::lock_guard hold(lock_);
      gates_[s.transfer_id] = kf::ProgressThrottle{};
    }
    send(LanReceiveStarted{s.transfer_id, s.name, s.from_name, s.size, s.mime});
  }
  void advanced(std::string_view id, std::uint64_t done, std::uint64_t total) {
    {
      std::lock_guard hold(lock_);
      auto gate = gates_.find(std::string(id));
      if (gate == gates_.end() || !kf::emit_throttle_due(gate->second, done, total)) return;
      if (done >= total) gates_.erase(gate);
    }
    send(LanReceiveAdvanced{std::string(id), done, total});
  }
  void failed(std::string_view id, std::string_view message) {
    {
      std::lock_guard hold(lock_);
      gates_.erase(std::string(id));
    }
    send(LanReceiveFailed{std::string(id), std::string(message)});
  }

 private:
  void send(const LanReceiveProgress& progress) {
    if (!emit_) return;
    auto payload = json::record_encode_checked(lanfile_progress_payload(progress));
    if (payload.ok()) emit_("lanfile-progress", *payload);
  }

  std::function<void(std::string_view, std::string_view)> emit_;
  std::mutex lock_;
  std::map<std::string, kf::ProgressThrottle> gates_;
};

}  // namespace

Status FilesendLanService::start(service::ServiceContext& context) {
  kf::LanOfferInbox::Parts parts;
  parts.session_key = parts_.session_key;
  if (context.folders) {
    if (auto data = context.folders->data_dir()) {
      parts.spool_folder = *data / "spool";
      const kf::SpoolSweep swept = kf::filesend_spool_sweep(*parts.spool_folder);
      if (swept.files > 0)
        context.log_line(fmt::format("swept {} stranded file-send spool file(s), {} bytes", swept.files, swept.bytes));
    }
  }
  parts.log = [&context](std::string_view line) { context.log_line(line); };
  auto events = std::make_shared<ReceiveEvents>(parts_.emit);
  parts.on_start = [events](const kf::LanOfferSummary& s) { events->started(s); };
  parts.on_progress = [events](std::string_view id, std::uint64_t done, std::uint64_t total) {
    events->advanced(id, done, total);
  };
  parts.on_error = [events](std::string_view id, std::string_view message) { events->failed(id, message); };
  inbox_ = std::make_shared<kf::LanOfferInbox>(std::move(parts));

  commands_.settings = context.settings.get();
  commands_.folders = context.folders;
  commands_.dialogs = parts_.dialogs;
  commands_.send.runtime = parts_.runtime;
  commands_.send.session_key = parts_.session_key;
  settings::SettingsStore* store = context.settings.get();
  commands_.send.from_name = [store] { return store ? settings::device_display_name(*store->snapshot()) : ""; };
  std::weak_ptr<kf::LanOfferInbox> inbox = inbox_;
  commands_.inbox = [inbox] { return inbox.lock(); };
  commands_.emit = parts_.emit;
  commands_.broadcast_file = parts_.broadcast_file;
  commands_.log = [&context](std::string_view line) { context.log_line(line); };
  return {};
}

std::vector<service::LanRoute> FilesendLanService::lan_routes() {
  std::shared_ptr<kf::LanOfferInbox> inbox = inbox_;
  return {{"fileoffer", [inbox](::kst::lan::Session& session) {
             if (!inbox) return Status(Error("file offers are not being received"));
             return inbox->serve(session);
           }}};
}

}  // namespace kst::desktop::filesend
