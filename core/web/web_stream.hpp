#pragma once
// The event stream of a signed-in browser ("/api/v1/events"): "hello" first, then every hub event
// as it is published, a keep-alive comment every 20 s, and "bye" as its last event when its
// session ends, is replaced, signs out or web access stops. Streams have their own budget among
// the server's connections, so long-lived streams never take every slot.

#include <memory>

#include "core/web/web_answers.hpp"
#include "core/web/web_http.hpp"
#include "core/web/web_shared.hpp"

namespace kst::web {

// The stream's answer (its body written by `WebReply::stream`), or the guard's refusal; 503
// {"error":"busy"} when the run's streams are at their budget.
Task<WebReply> web_sse_response(const WebRequest& req, std::shared_ptr<WebShared> shared);
// Whether `session_id` names a live session now (expired ones are dropped; none is refreshed).
bool web_session_is_live(WebShared& shared, std::string_view session_id);
// {"permission","device","version"}
std::string web_session_hello(WebShared& shared);

}  // namespace kst::web
