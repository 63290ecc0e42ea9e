#pragma once
// The contract every desktop feature keeps with the program. A service is started once, in the
// order of the program's service list, from an explicit context that holds everything it may use:
// the clock, the log, the settings store, the platform facilities and the services started before
// it, which it finds by their interface. It starts and joins its own threads; its command rows
// capture the service itself, so a call never looks for its dependencies; it may refuse a settings
// change before the change is saved, and hears of each saved change.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/lan/dispatch.hpp"
#include "core/mesh/mesh_state.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/service/keep_awake_holder.hpp"
#include "desktop/service/shared_mdns.hpp"
#include "platform/known_folders.hpp"
#include "platform/name_resolver.hpp"
#include "platform/net_interfaces.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

// The contract only names the settings: the settings feature is a service too, and it is the one
// that joins a service list to its store (settings_attach_services).
namespace kst::desktop::settings {
struct AppConfig;
class SettingsStore;
}  // namespace kst::desktop::settings

namespace kst::desktop::service {

class Service;

// Serves one request on a session of the running mesh that took it; `mesh` is that mesh's state
// and outlives the call.
using LanRouteHandler = std::function<Status(::kst::lan::Session& session, ::kst::mesh::MeshState& mesh)>;

// A LAN request kind the service answers; each mesh the program starts routes a request of that
// kind to it.
struct LanRoute {
  std::string kind;
  LanRouteHandler handler;
};

// Takes a request that came before any hello (a joiner's pairing request) with its connection,
// within the limits of the mesh that heard it; `mesh` is that mesh's state and outlives the call.
using LanPreAuthHandler = std::function<void(
    ::kst::lan::PreAuthRequest request, std::shared_ptr<platform::TcpStream> connection, ::kst::mesh::MeshState& mesh)>;

// A kind of request before any hello the service takes; each mesh the program starts hands it over.
struct LanPreAuthRoute {
  std::string kind;
  LanPreAuthHandler handler;
};

// What a service may use while it starts and runs. The list fills `started` as it goes: a service
// sees exactly the services started before it.
struct ServiceContext {
  const Clock* clock = nullptr;
  std::function<void(std::string_view line)> log;  // a whole log line; none: kst::log_line
  std::shared_ptr<settings::SettingsStore> settings;
  const platform::KnownFolders* folders = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  // Runs a named thread's body under the program's thread guard; none: the body runs bare.
  std::function<void(std::string_view label, const std::function<void()>& body)> guard;

  // The platform, one of each for the whole program, handed in where the program is put together.
  platform::TcpNetwork* tcp = nullptr;
  const platform::NameResolver* resolver = nullptr;
  const platform::NetworkInterfaces* interfaces = nullptr;
  std::shared_ptr<SharedMdnsResponder> mdns;    // the machine's one responder
  std::shared_ptr<KeepAwakeHolder> keep_awake;  // one request to the system while any feature holds
  // A notification to the user (dropped when the settings turn them off); none: not shown.
  std::function<void(std::string_view title, std::string_view body)> notify;
  // An event for the pages; none, or before the window is there: dropped.
  std::function<void(std::string_view event, std::string_view payload)> emit;
  // Puts text on the clipboard as the program's own copy (not offered back as a new clip).
  std::function<Status(std::string_view text)> own_copy;
  // Requested when the program stops: long waits end on it at once.
  std::shared_ptr<StopToken> stop;

  // The program's records, one of each, handed in where the program is put together: how often
  // each reliability event happened, and the recent problems (context, line) the diagnostics list,
  // stamped when they arrive. None: not counted, not listed.
  std::shared_ptr<ReliabilityCounters> reliability;
  std::function<void(std::string_view context, std::string_view line)> recent_problem;

  std::vector<Service*> started;

  void log_line(std::string_view line) const;
  // The started service that implements `Interface`, or the error that names both ends of the
  // missing edge ("service <needer> needs <dependency>, which is not started").
  template <class Interface>
  Result<Interface*> need(std::string_view needer, std::string_view dependency) const {
    for (Service* s : started)
      if (auto* found = dynamic_cast<Interface*>(s)) return found;
    return missing_dependency(needer, dependency);
  }

 private:
  static Error missing_dependency(std::string_view needer, std::string_view dependency);
};

class Service {
 public:
  virtual ~Service() = default;
  // The service's name in log lines and errors ("foldersync", "history"...).
  virtual std::string_view name() const = 0;
  // The services, by name, it finds while it starts (every `need` its start makes; a rule test
  // holds the two together): the list starts those first. A name the list does not hold is the
  // service's own start to refuse.
  virtual std::vector<std::string_view> needs() const = 0;
  // Takes what it needs from `context` (which outlives the service's stop) and starts its threads.
  // A failure leaves nothing running.
  virtual Status start(ServiceContext& context) = 0;
  // Stops and joins every thread the service started; called once for each successful start.
  virtual void stop() = 0;
  // Its rows of the command table; asked after start, the rows capture the service.
  virtual std::vector<commands::CommandEntry> commands() { return {}; }
  // Refuses a settings change before it is saved: the error's text is what the caller gets.
  virtual Status settings_verify(const settings::AppConfig& before, const settings::AppConfig& after) {
    (void)before;
    (void)after;
    return {};
  }
  // Hears of each saved change, on the writer's thread under the settings lock (see SettingsStore);
  // it must not change the settings.
  virtual void settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) {
    (void)before;
    (void)after;
  }
  // The LAN request kinds it answers.
  virtual std::vector<LanRoute> lan_routes() { return {}; }
  // The requests before any hello it takes.
  virtual std::vector<LanPreAuthRoute> lan_pre_auth_routes() { return {}; }
};

}  // namespace kst::desktop::service
