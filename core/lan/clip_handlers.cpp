/*
 * Wraps the serving routines in closures and registers one per request kind. Each request gets a
 * fresh ClipExchange tying its session to the shared mesh state and link, and the catch-up kinds
 * pass through a second wrapper that records success.
 */
#include "core/lan/clip_handlers.hpp"

#include "core/lan/clip_transfer.hpp"
#include "core/lan/lan_dialer.hpp"
#include "core/lan/markers_exchange.hpp"
#include "core/lan/vv_catchup.hpp"

namespace kst::lan {

Status lan_clip_handlers_add(RequestHandlers& handlers, mesh::MeshState& mesh, std::shared_ptr<LanEngineLink> link,
                             ReliabilityCounters* reliability) {
  // The closure copies the shared_ptr, so the link lives as long as the handler; the counters are
  // a plain pointer and, when given, must outlive the handlers too.
  const auto serve = [&mesh, link, reliability](auto body) {
    return [&mesh, link, reliability, body](Session& s) -> Status {
      ClipExchange x{s, mesh, *link, reliability};
      return body(x);
    };
  };
  KST_TRY_STATUS(handlers.add("get", serve([](ClipExchange& x) { return lan_serve_get(x); })));
  // A catch-up the peer made with this device is this device's too: its own sweep leaves the peer
  // alone for an interval.
  const auto catch_up = [&mesh](auto body) {
    return [&mesh, body](ClipExchange& x) -> Status {
      Status st = body(x);
      if (st.ok()) lan_caught_up(mesh, x.session.peer().device);
      return st;
    };
  };
  KST_TRY_STATUS(handlers.add("sync", serve(catch_up([](ClipExchange& x) { return lan_serve_sync(x); }))));
  KST_TRY_STATUS(handlers.add("markers", serve([](ClipExchange& x) { return lan_serve_markers(x); })));
  KST_TRY_STATUS(handlers.add("sync_vv", serve(catch_up([](ClipExchange& x) { return lan_serve_sync_vv(x); }))));
  KST_TRY_STATUS(handlers.add("push_sync", serve(catch_up([](ClipExchange& x) { return lan_serve_push_sync(x); }))));
  // The push loop logs its failures and returns nothing, so this kind reports ok however the loop
  // ended.
  return handlers.add(kLegacyPushKind, serve([](ClipExchange& x) {
                        lan_serve_legacy_push(x);
                        return Status();
                      }));
}

}  // namespace kst::lan
