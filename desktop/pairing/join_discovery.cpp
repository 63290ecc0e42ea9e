/*
 * Starts a watch for other devices' multicast packets, then judges from its state, the time since
 * `began` and the `heard` flag whether the user should be told that discovery finds nothing.
 */
#include "desktop/pairing/join_discovery.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::pairing {

void JoinDiscovery::listen(std::shared_ptr<platform::MdnsResponder> through) {
  // A failed watch also leaves kNoResponder, so later calls return here and it is not tried again.
  if (listening != Listening::kNoResponder) return;
  auto watching = through->watch_others(heard);
  if (!watching.ok()) {
    listening = Listening::kUnknown;
    log_at(LogLevel::kWarn, "pair", "pair: cannot tell whether other devices are heard: " + watching.error().message());
    return;
  }
  responder = std::move(through);
  watch = std::move(*watching);
  listening = Listening::kWatching;
}

bool lan_join_address_info(JoinDiscovery& discovery, std::chrono::steady_clock::time_point now) {
  // Nothing runs that could hear anyone: no reason to wait (the browse's own line said why).
  if (discovery.listening == JoinDiscovery::Listening::kNoResponder) return true;
  if (now - discovery.began < kNoDiscoveryAfter) return false;
  if (discovery.listening == JoinDiscovery::Listening::kUnknown) return false;
  if (discovery.listening == JoinDiscovery::Listening::kWatching && discovery.heard->load()) return false;
  // The exchange lets one caller write the warning, however often the verdict is asked for.
  if (!discovery.said.exchange(true)) log_at(LogLevel::kWarn, "pair", "pair: no discovery packets received in 15 s");
  return true;
}

}  // namespace kst::desktop::pairing
