#pragma once
// Web access as one of the program's services: the manager of the LAN web page, its desktop
// commands (status, start and stop, sessions, a new code, the permission, the program's own copy
// of the code or an address), the clip changes it forwards from the history to the browsers, the
// address watcher ("kestralon-web-addr", a look every 30 s while web access runs) and the owner
// events the desktop's notifier thread reads. While web access runs it holds the computer awake
// through the context's holder, and lets go when it stops or its last session has ended.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/web/web_status.hpp"
#include "desktop/commands/cmd_error.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/history/history_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/web/web_manager.hpp"
#include "desktop/web/web_owner_source.hpp"
#include "platform/mdns.hpp"

namespace kst::desktop::web {

inline constexpr std::chrono::seconds kWebAddressEvery{30};
// What the system shows as the reason the computer stays awake.
inline constexpr std::string_view kKeepAwakeWebReason = "Web Access is on";

// Device id to display name for the clips web access hands out.
using WebDeviceNames = Guarded<std::unordered_map<std::string, std::string>>;
inline constexpr std::uint16_t kWebPortFirst = 7777;
inline constexpr std::uint16_t kWebPortLast = 7877;

struct WebServiceParts {
  std::string version = std::string(kAppVersion);  // the program's version text
  AddressLister addresses;  // none: the context's interfaces, best first (none there: loopback only)
  std::optional<::kst::web::WebPageFiles> page;      // none: the page built into the program
  std::shared_ptr<ReliabilityCounters> reliability;  // none: the context's (none there: its own)
  // The recent-problems list (context, message); none: the context's (none there: web access
  // problems stay in its status).
  std::function<void(std::string_view context, std::string_view message)> recent_problem;
  std::uint16_t port_first = kWebPortFirst;
  std::uint16_t port_last = kWebPortLast;
  std::chrono::milliseconds address_every = kWebAddressEvery;
};

class WebService final : public service::Service {
 public:
  explicit WebService(WebServiceParts parts = {});
  ~WebService() override;

  std::string_view name() const override { return "web"; }
  std::vector<std::string_view> needs() const override { return {"history"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  commands::CmdResult<::kst::web::WebStatusReply> web_status();
  commands::CmdResult<::kst::web::WebStatusReply> web_start();
  commands::CmdStatus web_stop();
  commands::CmdResult<std::vector<::kst::web::WebSessionInfo>> web_sessions();
  commands::CmdResult<bool> web_disconnect(std::string_view id);
  commands::CmdResult<std::uint32_t> web_disconnect_all();
  commands::CmdResult<std::string> web_regenerate_code();
  commands::CmdStatus web_set_permission(const std::string& mode);
  commands::CmdStatus web_copy_text(const std::string& text);

  // Set once start ran; the service outlives every reader.
  WebManager* manager() { return manager_.get(); }
  // The common shutdown's stop: web access off and the hold let go, with no log line.
  void access_stop();
  // Whether web access holds the computer awake now.
  bool keeps_awake() const;
  // What the notifier thread reads: the hub's owner events, the status, the log lines.
  std::shared_ptr<WebOwnerEventSource> owner_events();

 private:
  void wake_watcher();
  void watch_addresses();
  void log(std::string_view line) const;
  void keep_awake_release();

  WebServiceParts parts_;
  service::ServiceContext* context_ = nullptr;
  std::shared_ptr<settings::SettingsStore> settings_;
  history::HistoryService* history_ = nullptr;
  std::unique_ptr<WebManager> manager_;
  std::shared_ptr<history::WebClipEvents> clip_events_;
  std::shared_ptr<WebDeviceNames> device_names_ = std::make_shared<WebDeviceNames>();
  std::shared_ptr<WebOwnerEventSource> owner_events_;
  std::unique_ptr<platform::ThreadHandle> watcher_;
  std::mutex watch_m_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  std::mutex start_m_;  // one start or stop at a time (both run off the window thread)
  // Taken by a start, dropped by a stop or once the last session ended.
  mutable Guarded<std::optional<service::KeepAwakeHandle>> keep_awake_;
};

}  // namespace kst::desktop::web
