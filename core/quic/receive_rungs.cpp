/*
 * Walks the receive rungs in a fixed order and returns the first transport that opens, with its
 * label. A direct rung that fails leads to the next one, except that a cancelled punch or helper
 * ends the walk at once.
 */
#include "core/quic/receive_rungs.hpp"

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::quic {

Result<ReceivedRoute> connect_receive_rungs(ReceiveRungs r) {
  if (r.allow_direct) {
    if (r.lan) {
      if (auto t = r.lan->connect(); t.ok()) {
        log_line("filesend receive rung: lan");
        return ReceivedRoute{std::move(*t), "lan"};
      }
    }
    if (r.punch && r.punch_signals && r.net) {
      // Works on a copy, so the role is kAccept here whatever the caller had set.
      PunchConnector accept = *r.punch;
      accept.role = QuicRole::kAccept;
      auto t = filesend_punch(accept, *r.punch_signals, *r.net);
      if (t.ok()) {
        log_line("filesend receive rung: punch");
        // Punch and helper share the label "direct"; only the log line tells them apart.
        return ReceivedRoute{std::move(*t), "direct"};
      }
      // A cancelled transfer must not go on to the relay, so this error is returned instead of
      // logged.
      if (const CoreError* c = as_core_error(t.error()); c && c->code == CoreErrorCode::kCancelled) return t.error();
      log_fmt("filesend receive punch failed, falling to relay: {}", t.error().message());
    }
    if (r.helper && r.helper_signals && r.net) {
      auto t = filesend_helper(*r.helper, *r.helper_signals, *r.net);
      if (t.ok()) {
        log_line("filesend receive rung: helper");
        return ReceivedRoute{std::move(*t), "direct"};
      }
      if (const CoreError* c = as_core_error(t.error()); c && c->code == CoreErrorCode::kCancelled) return t.error();
      log_fmt("filesend receive helper failed, falling to relay: {}", t.error().message());
    }
  }
  if (!r.relay) return core_error(CoreError::transport("no connectors"));
  log_line("filesend receive rung: relay");
  KST_TRY(auto relay, r.relay->connect());
  return ReceivedRoute{std::move(relay), "relay"};
}

}  // namespace kst::quic
