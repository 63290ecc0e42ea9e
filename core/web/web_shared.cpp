#include "core/web/web_shared.hpp"

#include <fmt/format.h>

namespace kst::web {

Error web_no_free_port(std::uint16_t first, std::uint16_t last) {
  std::string text = fmt::format("no free port between {} and {}", first, last);
  return Error::of(WebError{WebErrorKind::kNoFreePort, text}, text);
}

Error web_bind_error(std::string_view system_text) {
  std::string text = fmt::format("bind failed: {}", system_text);
  return Error::of(WebError{WebErrorKind::kBind, text}, text);
}

Error web_runtime_error(std::string_view what) {
  std::string text = fmt::format("runtime: {}", what);
  return Error::of(WebError{WebErrorKind::kRuntime, text}, text);
}

const WebError* web_error_of(const Error& e) { return e.kind<WebError>(); }

std::uint64_t WebShared::now_ms() const {
  const std::int64_t ms = clock ? clock->wall_ms() : 0;
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

WebPermission WebShared::current_permission() { return *permission.lock(); }

Result<std::shared_ptr<WebShared>> web_shared_new(const Clock& clock, std::shared_ptr<WebEventHub> hub) {
  KST_TRY(WebIdRegistry ids, web_id_registry_new());
  auto s = std::make_shared<WebShared>();
  *s->ids.lock() = std::move(ids);
  s->clock = &clock;
  s->hub = std::move(hub);
  KST_TRY(const std::uint32_t epoch, web_next_cookie_epoch());
  s->sessions.lock()->cookie_epoch = epoch;
  return s;
}

}  // namespace kst::web
