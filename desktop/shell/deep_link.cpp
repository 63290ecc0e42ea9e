/*
 * Turns a link of the program's scheme into a pending code and an open Settings tab. Parsing is
 * kept apart from acting: a link is checked in full before any state changes, so a rejected one
 * leaves only a log line.
 */
#include "desktop/shell/deep_link.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/json/record.hpp"
#include "desktop/account/account_payloads.hpp"
#include "desktop/shell/main_window.hpp"

namespace kst::desktop::shell {
namespace {

bool deep_link_all_white(std::string_view text) {
  for (char32_t c : utf8::code_points(text))
    if (!utf8::is_white_space(c)) return false;
  return true;
}

}  // namespace

// Values are views into `url` until the end, where they are copied into the result, so the link
// outlives the caller's text.
std::optional<DeepLink> deep_link_parse(std::string_view url) {
  std::string_view query;
  if (url.starts_with("kestralon://link?"))
    query = url.substr(17);
  else if (url.starts_with("kestralon://link/?"))
    query = url.substr(18);
  else
    return std::nullopt;
  std::optional<std::string_view> code;
  std::optional<std::string_view> base;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    // Both names have four letters, so "code=AB" has '=' at index 4 and its value starts at 5. A
    // repeated field overwrites the earlier one.
    if (field.size() >= 5 && field[4] == '=') {
      if (field.starts_with("code")) code = field.substr(5);
      if (field.starts_with("base")) base = field.substr(5);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // An empty value counts as all white, so "code=" is refused too.
  if (!code || deep_link_all_white(*code)) return std::nullopt;
  DeepLink link;
  link.code = std::string(*code);
  if (base && base->size() >= 8 && base->starts_with("https://")) link.base = std::string(*base);
  return link;
}

void deep_link_handle(AppHandle& handle, ShellState& state, std::string_view url) {
  auto link = deep_link_parse(url);
  if (!link) {
    log_line("ignoring unrecognized deep link");
    return;
  }
  log_line("deep link: link-code received, prefilling Account section");
  // Stored before the event goes out, so a page that loads later can still find the link.
  shell_slot_store(state.pending_deep_link, *link);
  (void)handle.emit("deep-link-code", json::record_encode(account::DeepLinkCode{link->code, link->base}));
  open_main_window_at(handle, state, "settings");
}

}  // namespace kst::desktop::shell
