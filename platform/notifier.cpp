/*
 * Escapes a body in a single pass over its bytes, so an ampersand written by one replacement is
 * not escaped again: "a<b" gives "a&lt;b".
 */
#include "platform/notifier.hpp"

namespace kst::platform {

std::string notifier_escape_body(std::string_view body) {
  std::string out;
  // A lower bound, since each byte yields at least one.
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kst::platform
