/*
 * Two tables of addresses go through two validators, and each outcome is compared with the exact
 * text or result expected. validate_webdav_test_url returns an optional sentence, empty when the
 * address is accepted; webdav_settings_url_check returns a Status whose error carries the text.
 * Both limit plain http to this computer, but they part on credentials inside the URL, which the
 * first accepts and the second refuses.
 */
#include "core/sync/webdav_address.hpp"

#include <gtest/gtest.h>

namespace kst::sync {
namespace {

TEST(WebdavAddress, TestUrlSentences) {
  struct Case {
    const char* url;
    const char* sentence;  // nullptr: accepted
  };
  // Surrounding blanks are ignored and the host may be in any case, but the scheme must be lower
  // case. A host that merely begins with localhost counts as remote.
  const Case cases[] = {
      {"https://dav.example.com/remote.php", nullptr},
      {"  https://dav.example.com  ", nullptr},
      {"http://LocalHost:8080/dav", nullptr},
      {"http://[::1]/dav", nullptr},
      {"http://user:pw@127.0.0.2/dav", nullptr},
      {"http://192.168.1.5/dav",
       "Use https:// so your password is not sent in the clear (http is allowed only for localhost)."},
      {"http://localhost.evil.com/dav",
       "Use https:// so your password is not sent in the clear (http is allowed only for localhost)."},
      {"ftp://files.example.com", "Start the address with https://."},
      {"HTTPS://dav.example.com", "Start the address with https://."},
      {"https://:8443/dav", "That address has no server name in it."},
      {"https://", "That address has no server name in it."},
      {"dav.example.com/remote", "Start the address with https:// so the connection is encrypted."},
      {"   ", "Enter the address of your WebDAV server."},
  };
  for (const auto& c : cases) {
    auto got = validate_webdav_test_url(c.url);
    // value_or turns an unexpected acceptance into a readable mismatch instead of a read of an
    // empty optional.
    if (c.sentence)
      EXPECT_EQ(got.value_or("<accepted>"), c.sentence) << c.url;
    else
      EXPECT_FALSE(got.has_value()) << c.url << ": " << got.value_or("");
  }
}

// A stored address is used with the password: https anywhere, http only to this computer, and
// never with credentials inside the URL.
TEST(WebdavAddress, StoredAddressRule) {
  struct Case {
    const char* url;
    bool accepted;
    const char* message;  // checked when set
  };
  const Case cases[] = {
      {"https://dav.example.com/dav", true, nullptr},
      {"http://127.0.0.1:8080/dav", true, nullptr},
      {"http://[::1]:8080/dav", true, nullptr},
      {"", false, "WebDAV URL is required for this sync method."},
      {"HTTPS://dav.example.com", false, "WebDAV URL must start with https:// (or http:// for LAN servers)."},
      {"http://nas.local/dav", false,
       "Use https:// so your password is not sent in the clear (http is allowed only for localhost)."},
      {"https://bob:pw@dav.example.com/dav", false,
       "Leave the user name and password out of the address; enter them in their own fields."},
      {"https://dav.example.com/dav?x=1", false, nullptr},
  };
  for (const auto& c : cases) {
    Status st = webdav_settings_url_check(c.url);
    EXPECT_EQ(st.ok(), c.accepted) << c.url;
    // st.error() exists only on a refusal. A refused row with a null message, such as the one with
    // a query string, pins the refusal and leaves its wording open.
    if (!st.ok() && c.message) {
      EXPECT_EQ(st.error().message(), c.message) << c.url;
    }
  }
}

}  // namespace
}  // namespace kst::sync
