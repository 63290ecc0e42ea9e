#pragma once
// The one owner of web access's life: it starts and stops the server, answers the desktop's
// questions (status, sessions), carries out the owner's actions (disconnect one or all, a new
// code, the permission), forwards clip changes to the browsers' event streams and follows this
// computer's addresses while it runs. Every start makes a new code, sessions, limiter and id key,
// so nothing of one run resolves in the next.
//
// Locks: `state_` (the run), then `inner_` (what outlives a run), then a lock of the run's
// WebShared; the advertiser's announcement runs with no lock held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/pairing/lan_address.hpp"
#include "core/web/web_addresses.hpp"
#include "core/web/web_events.hpp"
#include "core/web/web_server.hpp"
#include "core/web/web_shared.hpp"
#include "desktop/history/web_clip_source.hpp"
#include "desktop/web/web_advertiser.hpp"

namespace kst::desktop::web {

// This computer's interface addresses, in any order.
using AddressLister = std::function<std::vector<kst::pairing::InterfaceAddress>()>;

struct WebStartConfig {
  std::string device_name;
  std::string version;
  std::unique_ptr<WebAdvertiser> advertiser;  // none: the host shown is the IP URL
  double auth_delay_scale = 1.0;
  std::shared_ptr<history::WebClipSource> source;  // none: a server without clips
  AddressLister address_lister;                    // none: the manager's own
  std::uint64_t max_upload_bytes = 25 * 1024 * 1024;
  std::uint16_t port_first = 7777;
  std::uint16_t port_last = 7877;
  ::kst::web::WebPermission permission = ::kst::web::WebPermission::kReadOnly;
};

struct WebManagerOptions {
  AddressLister addresses;  // none: loopback only
  // Runs a named thread's body under the program's thread guard; none: the body runs bare.
  std::function<void(std::string_view label, const std::function<void()>& body)> guard;
  unsigned io_threads = 2;
  // The phone page's files.
  ::kst::web::WebPageFiles page;
  // The program's reliability counters (starts, sign-ins, clips, bytes); none: a set per run.
  std::shared_ptr<ReliabilityCounters> reliability;
  // Where a problem of web access goes for the recent-problems list (context, message); none: kept
  // to the status.
  std::function<void(std::string_view context, std::string_view message)> recent_problem;
};

class WebManager {
 public:
  WebManager(const Clock& clock, WebManagerOptions options);
  ~WebManager();
  WebManager(const WebManager&) = delete;
  WebManager& operator=(const WebManager&) = delete;

  Result<::kst::web::WebStatus> start(WebStartConfig config);
  void stop();
  ::kst::web::WebStatus status();
  bool running() const { return hub_->enabled(); }
  std::vector<::kst::web::WebSessionInfo> sessions();
  bool disconnect(std::string_view id);
  std::uint64_t disconnect_all();
  // The new code as shown ("ABC-DEF"); "web access is not running" while off.
  Result<std::string> regenerate_code();
  void set_permission(::kst::web::WebPermission permission);

  // Clip changes for the browsers, dropped while off.
  void publish_clip_added(history::WebClipItem item);
  void publish_clip_removed(std::string_view clip_id);
  void publish_clip_pinned(std::string_view clip_id, bool pinned);
  void publish_resync();

  // Reads the addresses again; on a change the server listens where it now should, the host
  // names and the advertisement follow, and the owner and the browsers hear of it. True on a change.
  bool refresh_addresses();

  std::shared_ptr<::kst::web::WebEventHub::OwnerReceiver> owner_subscribe() { return hub_->owner_subscribe(); }
  // The web log lines not yet taken, of this run and of earlier ones.
  std::vector<std::string> take_log_lines();
  std::uint64_t starts() const { return starts_.load(); }
  // Rung on each change of what `status()` answers while web access is off (its start and stop,
  // the permission, an error, the addresses) and by the owner's actions; running, the sessions
  // also come and go on their own (a sign-in, an expiry), which rings nothing.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }
  // The running server's state (tests read it); none while off.
  std::shared_ptr<::kst::web::WebShared> run_shared();

 private:
  struct Run;
  struct Inner {
    std::string device_name;
    std::vector<::kst::web::WebAddress> interfaces;
    std::optional<std::string> last_error;
    AddressLister address_lister;
    ::kst::web::WebPermission permission = ::kst::web::WebPermission::kReadOnly;
  };

  std::vector<::kst::web::WebAddress> snapshot(const AddressLister& lister);
  ::kst::web::WebStatus status_locked(Run* run);
  void record_error(const Error& e);
  void publish_event(::kst::web::WebEvent e);
  std::vector<std::string> status_urls();

  const Clock& clock_;
  WebManagerOptions options_;
  std::shared_ptr<::kst::web::WebEventHub> hub_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
  std::mutex state_;
  std::unique_ptr<Run> run_;
  std::mutex inner_;
  Inner inner_state_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> starts_{0};
  std::mutex log_m_;
  std::vector<std::string> leftover_log_;
};

// What a failure of web access shows: the web error's text, else the error's message.
std::string web_error_shown(const Error& e);

}  // namespace kst::desktop::web
