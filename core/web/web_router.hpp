#pragma once
// The one request handler of web access: the fixed route table (page files, status, the caller's
// session, the event stream, sign-in and sign-out), the clip routes through `WebExtraRoutes`, and
// 404 for everything else. It never fails: every failure is an answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/web/web_answers.hpp"
#include "core/web/web_http.hpp"
#include "core/web/web_shared.hpp"

namespace kst::web {

// The routes the desktop adds: asked for every GET path the fixed table does not name and for the
// POST and PUT add routes; none means unmatched.
class WebExtraRoutes {
 public:
  virtual ~WebExtraRoutes() = default;
  virtual Task<std::optional<WebReply>> route(const WebRequest& req, std::shared_ptr<WebShared> shared) = 0;
};

void web_set_page_files(WebShared& shared, WebPageFiles files);

inline constexpr std::uint64_t kWebLoginBodyLimit = 1024;
inline constexpr std::size_t kWebMaxTypedCode = 16;

Task<WebReply> web_router(const WebRequest& req, std::shared_ptr<WebShared> shared);

}  // namespace kst::web
