// The web server's readers of outside input: a request head as the HTTP layer parses it, then the
// guard over it (Host, cookie, Origin); a typed access code; a list cursor. None may crash, and a
// cursor that opens must hold what a cursor of that position holds.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>

#include "core/web/web_answers.hpp"
#include "core/web/web_ids.hpp"
#include "core/web/web_sessions.hpp"
#include "core/web/web_shared.hpp"

namespace {

kst::web::WebShared& shared() {
  static std::shared_ptr<kst::web::WebShared> s = [] {
    auto made = *kst::web::web_shared_new(kst::system_clock(), nullptr);
    made->port = 7777;
    *made->allowed_hosts.lock() = {"localhost", "192.168.1.20", "[fe80::1]"};
    (void)kst::web::web_session_create(*made->sessions.lock(), "192.168.1.30", "", 1);
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::string_body> parser;
  parser.header_limit(16384);
  parser.body_limit(1024);
  boost::system::error_code ec;
  parser.eager(true);
  parser.put(boost::asio::buffer(data, size), ec);
  if (parser.is_header_done()) {
    kst::web::WebFixedBody body;
    const kst::web::WebRequest req{parser.get().base(), body, "192.168.1.30"};
    for (auto level : {kst::web::Access::kPublic, kst::web::Access::kSession, kst::web::Access::kAdd})
      (void)kst::web::web_guard(req, level, shared());
  }
  (void)kst::web::web_access_code_normalize(text);
  (void)kst::web::web_host_check(text, {"localhost", "[::1]"}, 7777);
  (void)kst::web::web_agent_label(text);
  const auto at = kst::web::web_cursor_token(*shared().ids.lock(), text);
  if (at) {
    const auto again = kst::web::web_cursor_make(*shared().ids.lock(), *at);
    if (!again || kst::web::web_cursor_token(*shared().ids.lock(), *again) != at) std::abort();
  }
  return 0;
}
