/*
 * Turns one accepted connection into served requests. The first frame either goes back to the
 * caller as a pre-authentication request or has become a finished handshake, whose peer then
 * passes the books in a fixed order: admit, record, trust test, trusted. After that a session is
 * built over the same stream, the request frame is routed to a kind, and the handler registered
 * for it runs. The table of kinds drives routing, registration and failure logging alike, so a new
 * kind has to be entered there first.
 */
#include "core/lan/dispatch.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"

namespace kst::lan {
namespace {

constexpr std::string_view kDispatchLogComponent = "lan";

// Both placeholders of a failure line are filled in order, the peer id and then the error text.
// The lines are formatted at run time, so the compiler does not check them against those two
// arguments.
constexpr RequestKind kRequestKinds[] = {
    {"get", "lan: serving get-by-name to {} failed: {}"},
    {"sync", "lan: serving sync to {} failed: {}"},
    {"push_sync", std::nullopt},
    {"markers", std::nullopt},
    {"members", "lan: membership exchange with {} failed: {}"},
    {"mode", std::nullopt},
    {"usage", "lan: receiving usage from {} failed: {}"},
    {"displays", std::nullopt},
    {"control_grant", std::nullopt},
    {"pair_seen", std::nullopt},
    {"fileoffer", std::nullopt},
    {"sync_vv", std::nullopt},
    {kLegacyPushKind, "lan: receive from {} failed: {}"},
};

// The result points into the static table, so it and its name stay valid for the whole run.
const RequestKind* kind_of(std::string_view name) {
  for (const auto& k : kRequestKinds)
    if (k.name == name) return &k;
  return nullptr;
}

void dispatch_log(std::string_view text) { log_at(LogLevel::kInfo, kDispatchLogComponent, text); }

// True when the handler served the request to its end.
bool run_kind(Session& session, const RequestHandlers& handlers, std::string_view kind) {
  const std::string& peer = session.peer().device;
  const RequestHandler* handler = handlers.find(kind);
  if (handler == nullptr) {
    // The result of the send is dropped because the connection ends here whether or not the answer
    // arrives.
    dispatch_log(fmt::format("lan: no handler for request {} from {}", kind, peer));
    (void)session.send(as_bytes(json::record_encode(Ack{false, std::string(kNotFoundAnswer)})));
    return false;
  }
  // A failed handler ends the connection even for the kept kind, since the loop in
  // lan_dispatch_request goes on only after true.
  if (auto st = (*handler)(session); !st.ok()) {
    const RequestKind* k = kind_of(kind);
    if (k != nullptr && k->failure_line)
      dispatch_log(fmt::format(fmt::runtime(*k->failure_line), peer, st.error().message()));
    return false;
  }
  return true;
}

}  // namespace

std::span<const RequestKind> lan_request_kinds() { return kRequestKinds; }

// The returned view refers to static text, never to `op`. The dispatch loop relies on this: it
// keeps the kind after the request frame it came from is gone.
std::string_view lan_route(std::string_view op) {
  const RequestKind* k = kind_of(op);
  return k == nullptr ? kLegacyPushKind : k->name;
}

Status RequestHandlers::add(std::string_view kind, RequestHandler handler) {
  if (kind_of(kind) == nullptr) return Error(fmt::format("no LAN request kind {}", kind));
  // emplace leaves an existing entry as it is, so a refused second registration does not replace
  // the first handler.
  if (!handlers_.emplace(std::string(kind), std::move(handler)).second)
    return Error(fmt::format("LAN request kind {} already has a handler", kind));
  return {};
}

const RequestHandler* RequestHandlers::find(std::string_view kind) const {
  // The map's transparent comparison lets a string_view be looked up without building a string.
  const auto it = handlers_.find(kind);
  return it == handlers_.end() ? nullptr : &it->second;
}

void lan_dispatch_request(Session& session, const RequestHandlers& handlers,
                          const std::function<bool()>& still_trusted) {
  auto intent = lan_read_op_frame(session);
  if (!intent.ok()) {
    dispatch_log(fmt::format("lan: intent from {} failed: {}", session.peer().device, intent.error().message()));
    return;
  }
  // The first request is not tested against `still_trusted`; lan_session_serve has made the same
  // test just before.
  std::string_view kind = lan_route(intent->op);
  // A kept session: the next push of the same peer comes on this connection. Its close, or the
  // stream's time-out while it idles, is the normal end and is not logged.
  while (run_kind(session, handlers, kind) && kind == kKeptSessionKind) {
    auto next = lan_read_op_frame(session);
    if (!next.ok()) return;
    kind = lan_route(next->op);
    // Trust is tested after the read, because the wait for the next push may be long and the
    // answer could change during it.
    if (still_trusted && !still_trusted()) {
      dispatch_log(fmt::format("lan: {} is no longer trusted; closing its kept session", session.peer().device));
      return;
    }
    // An unknown name routes to "push" and so ends the session here too. For example push_sync,
    // push_sync, get serves two pushes and closes without answering the third request.
    if (kind != kKeptSessionKind) {
      log_at(LogLevel::kDebug, kDispatchLogComponent,
             fmt::format("lan: {} asked for {} on a kept session; closing", session.peer().device, next->op));
      return;
    }
  }
}

std::optional<PreAuthRequest> lan_session_serve(ByteStream& stream, const HandshakeContext& ctx,
                                                std::span<const PreAuthKind> pre_auth, const SessionBooks& books,
                                                const RequestHandlers& handlers) {
  auto first = lan_accept_first_frame(stream, ctx, pre_auth);
  if (!first.ok()) {
    dispatch_log(fmt::format("lan: incoming handshake failed: {}", first.error().message()));
    return std::nullopt;
  }
  // A pre-authentication request leaves before any of the books is asked, so it takes no slot and
  // is not recorded.
  if (auto* pre = std::get_if<PreAuthRequest>(&*first)) return std::move(*pre);
  Handshake& done = std::get<Handshake>(*first);
  const PeerHello& peer = done.peer;
  if (books.admit && !books.admit(peer)) return std::nullopt;
  if (books.record) {
    if (auto st = books.record(peer); !st.ok()) {
      dispatch_log(fmt::format("lan: refusing malformed peer announcement: {}", st.error().message()));
      return std::nullopt;
    }
  }
  // By now the peer is in the peer table, so an untrusted device is recorded although it is not
  // served.
  if (books.is_trusted && !books.is_trusted(peer)) {
    dispatch_log(fmt::format("lan: authenticated peer {} ({}) {}; closing", peer.device, peer.name,
                             books.refusal ? books.refusal(peer) : std::string("is not trusted yet")));
    return std::nullopt;
  }
  if (books.trusted) books.trusted(peer);
  Session session(stream, done.peer, std::move(done.keys));
  std::function<bool()> still_trusted;
  // The lambda holds references to `books` and `peer`; both outlive the dispatch call below, which
  // is where it is used.
  if (books.is_trusted) still_trusted = [&] { return books.is_trusted(peer); };
  lan_dispatch_request(session, handlers, still_trusted);
  return std::nullopt;
}

}  // namespace kst::lan
