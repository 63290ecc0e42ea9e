/*
 * Takes a typed address apart and decides whether it may be used. Both checks share one splitter
 * and one loopback test, so they agree on where plain http is allowed. The form's check trims its
 * input and answers with a sentence or nothing; the one for stored addresses takes the text as it
 * is, also refuses user information and ends with the client's own check. The split parts are
 * views into the caller's text, which must outlive them.
 */
#include "core/sync/webdav_address.hpp"

#include <arpa/inet.h>

#include <cctype>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/storage/webdav_client.hpp"

namespace kst::sync {

namespace {

std::string_view webdav_addr_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct WebdavAddressParts {
  std::string_view scheme;
  std::string_view authority;  // as written, user information included
  std::string_view host;       // without user information or port; brackets removed
};

std::optional<WebdavAddressParts> webdav_address_split(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  WebdavAddressParts p;
  p.scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  // The authority is cut off first, so that an '@' or ':' later in the path cannot be mistaken for
  // user information or a port. Without a delimiter the whole rest is taken.
  p.authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = p.authority;
  // The last '@' counts: in "a@b@host" the host is "host", not "b@host".
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // An IPv6 address contains colons itself, so the bracketed form has to be handled before the cut
  // at ':' that removes a port.
  if (!host.empty() && host.front() == '[') {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  p.host = host;
  return p;
}

constexpr std::string_view kWebdavHttpOnlyLoopback =
    "Use https:// so your password is not sent in the clear (http is allowed only for localhost).";

}  // namespace

bool webdav_host_is_loopback(std::string_view host) {
  if (!host.empty() && host.front() == '[') host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (host == "::1") return true;
  if (ascii_iequals(host, "localhost")) return true;
  // `inet_pton` needs a terminated string, which a view does not promise.
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Names are not looked up, so one other than "localhost" counts as remote even if it points to
  // this computer.
  return false;
}

std::optional<std::string> validate_webdav_test_url(std::string_view text) {
  text = webdav_addr_trim(text);
  if (text.empty()) return std::string("Enter the address of your WebDAV server.");
  auto parts = webdav_address_split(text);
  if (!parts) return std::string("Start the address with https:// so the connection is encrypted.");
  if (parts->host.empty()) return std::string("That address has no server name in it.");
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http") {
    if (webdav_host_is_loopback(parts->host)) return std::nullopt;
    return std::string(kWebdavHttpOnlyLoopback);
  }
  return std::string("Start the address with https://.");
}

Status webdav_settings_url_check(std::string_view url) {
  if (url.empty()) return Error(std::string(kWebdavUrlRequired));
  if (!url.starts_with("https://") && !url.starts_with("http://")) return Error(std::string(kWebdavUrlScheme));
  auto parts = webdav_address_split(url);
  if (!parts || parts->host.empty()) return Error("That address has no server name in it.");
  // Searches the authority, because `host` has already lost its user information.
  if (parts->authority.find('@') != std::string_view::npos)
    return Error("Leave the user name and password out of the address; enter them in their own fields.");
  if (parts->scheme == "http" && !webdav_host_is_loopback(parts->host))
    return Error(std::string(kWebdavHttpOnlyLoopback));
  // What the client itself refuses (a query, a fragment, a malformed host) is refused here too,
  // before the address is stored or any request leaves.
  return storage::webdav_url_check(url, true);
}

}  // namespace kst::sync
