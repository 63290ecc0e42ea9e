#include "desktop/app/program_platform.hpp"

#include <algorithm>

#include "desktop/app/keep_awake.hpp"
#include "desktop/shell/hotkey.hpp"
#include "platform/mdns.hpp"
#include "platform/sleep_inhibitor.hpp"

namespace kst::desktop::app {

std::shared_ptr<service::SharedMdnsResponder> program_mdns_responder() {
  return std::make_shared<service::SharedMdnsResponder>(
      [] { return platform::system_mdns_responder(platform::linux_thread_launcher()); });
}

std::shared_ptr<service::KeepAwakeHolder> program_keep_awake() {
  return keep_awake_holder_new(platform::make_logind_sleep_inhibitor(), platform::linux_thread_launcher());
}

void program_platform_fill(service::ServiceContext& context, AppState& state, const AppCommandParts& parts) {
  if (!context.tcp) context.tcp = &platform::linux_tcp_network();
  if (!context.resolver) context.resolver = &platform::linux_name_resolver();
  if (!context.interfaces) context.interfaces = &platform::linux_network_interfaces();
  if (!context.mdns) context.mdns = parts.mdns ? parts.mdns : program_mdns_responder();
  if (!context.keep_awake) context.keep_awake = program_keep_awake();
  if (!context.stop) context.stop = std::make_shared<StopToken>();
  if (!context.notify)
    context.notify = [&state](std::string_view title, std::string_view body) {
      // Only while the user has notifications switched on, and once the shell's handle is there.
      if (!state.runtime || !state.runtime->live.notifications.load()) return;
      std::shared_ptr<AppHandle> handle;
      {
        auto l = state.shell.handle.lock();
        if (!l.was_poisoned()) handle = *l;
      }
      if (handle) handle->notify(title, body);
    };
  // Events for the pages, once the shell's handle is there; before that they are dropped.
  if (!context.emit)
    context.emit = [&state](std::string_view event, std::string_view payload) {
      std::shared_ptr<AppHandle> handle = *state.shell.handle.lock();
      if (handle) handle->emit(event, payload);
    };
  if (!context.own_copy) context.own_copy = parts.own_copy;
  if (!context.reliability) context.reliability = state.runtime->reliability;
  if (!context.recent_problem)
    context.recent_problem = [errors = state.runtime->recent_errors, clock = context.clock](std::string_view where,
                                                                                            std::string_view line) {
      const std::int64_t now = clock ? clock->wall_ms() : system_clock().wall_ms();
      errors->push(static_cast<std::uint64_t>(std::max<std::int64_t>(0, now)), where, line);
    };
}

}  // namespace kst::desktop::app
