#pragma once
// One request per connection (a push may be followed by further pushes on the same session): after
// the hello the peer names an operation in a request frame and the handler registered for that kind
// serves it on the session. Features register the kinds they
// handle (clips, markers, membership, pairing sightings, file offers...); a kind without a handler
// is answered Ack {ok false, "not found"}.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

// The kind every request falls to that names no known kind: the clip-push loop ("push").
inline constexpr std::string_view kLegacyPushKind = "push";
inline constexpr std::string_view kNotFoundAnswer = "not found";
// The one kind a client may ask for again on the same session once its handler has served it to
// the end: a device that copies often pushes over one connection instead of dialling per clip.
// Any other kind after it ends the session.
inline constexpr std::string_view kKeptSessionKind = "push_sync";

// A request kind of the protocol and the line the dispatcher logs when its handler fails (with the
// peer id and the error), or none when the handler logs its own failures. Every kind is open to
// every session served: a member is served only once it proved its device key, at 20 or later.
struct RequestKind {
  std::string_view name;
  std::optional<std::string_view> failure_line;
};
std::span<const RequestKind> lan_request_kinds();
// The kind `op` reaches: itself when known, else kLegacyPushKind.
std::string_view lan_route(std::string_view op);

// Serves one request of `kind` on an authenticated session; returns when the request is done.
using RequestHandler = std::function<Status(Session& session)>;

class RequestHandlers {
 public:
  // Fails for a kind that is not a protocol kind or that already has a handler.
  Status add(std::string_view kind, RequestHandler handler);
  const RequestHandler* find(std::string_view kind) const;

 private:
  std::map<std::string, RequestHandler, std::less<>> handlers_;
};

// Reads the request frame, routes it and runs its handler (or answers "not found"), then, after a
// served push, the pushes that follow on the session. Logs as the session does ("lan: intent from {} failed: {}", the
// kind's failure line). A kept session serves its next push only while `still_trusted` holds (empty:
// always), so a device removed meanwhile is cut off at its next request.
void lan_dispatch_request(Session& session, const RequestHandlers& handlers,
                          const std::function<bool()>& still_trusted = {});

// What the session server asks of the mesh about an authenticated peer.
struct SessionBooks {
  // Whether the connection may go on as a session (a slot is free for it); false closes it. Empty:
  // always.
  std::function<bool(const PeerHello&)> admit;
  // Whether the peer may be served; false closes the connection after
  // "lan: authenticated peer {} ({}) " + refusal + "; closing".
  std::function<bool(const PeerHello&)> is_trusted;
  // Why a peer is not served (a stranger, a removed device, one that is not the device its id
  // names), for that line. Empty: "is not trusted yet".
  std::function<std::string(const PeerHello&)> refusal;
  // Records the session in the peer table before the trust test; a failure closes the connection.
  std::function<Status(const PeerHello&)> record;
  // A peer that passed the trust test: it was seen now (the peer book). Empty: nothing.
  std::function<void(const PeerHello&)> trusted;
};

// One accepted connection from its first byte. Returns the pre-authentication request when the
// first frame was one (the caller hands it and the connection to its feature); none otherwise.
std::optional<PreAuthRequest> lan_session_serve(ByteStream& stream, const HandshakeContext& ctx,
                                                std::span<const PreAuthKind> pre_auth, const SessionBooks& books,
                                                const RequestHandlers& handlers);

}  // namespace kst::lan
