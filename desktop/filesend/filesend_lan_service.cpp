#include "desktop/filesend/filesend_lan_service.hpp"

#include <fmt/format.h>

#include "platform/known_folders.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

Status FilesendLanService::start(service::ServiceContext& context) {
  kf::LanOfferInbox::Parts parts;
  parts.session_key = session_key_;
  if (context.folders) {
    if (auto data = context.folders->data_dir()) {
      parts.spool_folder = *data / "spool";
      const kf::SpoolSweep swept = kf::filesend_spool_sweep(*parts.spool_folder);
      if (swept.files > 0)
        context.log_line(fmt::format("swept {} stranded file-send spool file(s), {} bytes", swept.files, swept.bytes));
    }
  }
  parts.log = [&context](std::string_view line) { context.log_line(line); };
  inbox_ = std::make_shared<kf::LanOfferInbox>(std::move(parts));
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
