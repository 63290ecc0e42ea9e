#pragma once
// The rules for a WebDAV address a user types. Two checks: the connection test's (it explains what
// is wrong in a sentence for the form), and the one every stored address passes before anything is
// sent to it: https, or http to this computer only, with no user name or password inside the URL.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::sync {

// The first sentence that applies to the trimmed address, or nothing when the test may use it.
std::optional<std::string> validate_webdav_test_url(std::string_view text);

// Whether a host (brackets allowed) names this computer: "localhost" in any case, 127.x.x.x or ::1.
bool webdav_host_is_loopback(std::string_view host);

// The check for an address about to be stored (`set_webdav`, a switch, a switch asked by a peer).
// `url` is already trimmed. Fails with a sentence for the user.
Status webdav_settings_url_check(std::string_view url);

inline constexpr std::string_view kWebdavUrlRequired = "WebDAV URL is required for this sync method.";
inline constexpr std::string_view kWebdavUrlScheme =
    "WebDAV URL must start with https:// (or http:// for LAN servers).";

}  // namespace kst::sync
