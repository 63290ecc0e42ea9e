#pragma once
// The signed-in browser sessions of the web page, as the desktop lists them: the server's own
// record (core/web). The status records live in core/web/web_status.hpp.

#include "core/web/web_sessions.hpp"

namespace kst::desktop::web {

using WebSessionInfo = ::kst::web::WebSessionInfo;

}  // namespace kst::desktop::web
