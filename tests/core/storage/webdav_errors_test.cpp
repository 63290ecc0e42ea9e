// How WebDAV failures reach the user: a real Apache server, reached directly or through a proxy that
// answers a chosen status, drops or holds the connection. Each way of failing has its storage error
// kind and the sentence the status shows.

#include "core/storage/webdav_errors.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/error/core_error.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/sync/sync_error_text.hpp"
#include "tests/support/proxied_dav.hpp"

namespace kst::storage {
namespace {

using namespace std::chrono_literals;
using test::ProxyMode;

// Both the put operation of the failure table and the refused-address test use this name; the
// table's last check looks for exactly this file in the server's clips folder.
constexpr std::string_view kErrorsClip = "12-0123abcd-00ff.kst";

TEST(WebdavErrors, EachFailureHasItsStorageKindAndSentence) {
  std::string why;
  test::ProxiedDav dav = test::proxied_dav_start(&why);
  // A machine without the server skips the test, but a server that came up without its proxy fails
  // it.
  if (!dav.server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(dav.proxy) << why;
  const auto& server = dav.server;
  const auto& proxy = dav.proxy;
  // The row that holds the connection waits until a deadline passes, so both deadlines are cut to
  // 700 ms to keep the table quick.
  HttpOptions quick;
  quick.deadline = 700ms;
  quick.connect_deadline = 700ms;
  auto client_at = [&](const std::string& path, const std::string& password) {
    return webdav_client_new(dav.url(path), server->user(), password, quick);
  };
  const auto put = [&](const WebdavClient& c) { return webdav_put_clip_create(c, kErrorsClip, as_bytes("sealed")); };
  // Drops the listed entries and keeps the outcome, so that listing and putting both have the
  // signature Case::op takes.
  const auto list = [&](const WebdavClient& c) {
    auto r = webdav_list_entries(c);
    return r ? ok_status() : Status(std::move(r).error());
  };

  // One row sets the proxy and the client, runs op once and names the two kinds and the sentence
  // expected. The same result can come from different operations: 500 is met while putting and 503
  // while listing, and both give kOther, kStorage and the server sentence.
  struct Case {
    const char* what;
    ProxyMode mode;
    int status;  // what the proxy answers in kServerError
    std::string path, password;
    std::function<Status(const WebdavClient&)> op;
    IoKind io;
    ErrorKind kind;
    std::string_view sentence;
  };
  const std::string good = server->password();
  const Case cases[] = {
      {"507 full", ProxyMode::kServerError, 507, "/kst", good, put, IoKind::kStorageFull, ErrorKind::kStorage,
       kWebdavFullSentence},
      {"401 wrong password", ProxyMode::kPass, 0, "/kst", "not-the-password", put, IoKind::kPermissionDenied,
       ErrorKind::kPermission, kWebdavAuthSentence},
      {"403 denied", ProxyMode::kServerError, 403, "/kst", good, list, IoKind::kPermissionDenied,
       ErrorKind::kPermission, kWebdavDeniedSentence},
      {"404 folder gone", ProxyMode::kPass, 0, "/gone", good, list, IoKind::kNotFound, ErrorKind::kStorage,
       kWebdavMissingSentence},
      {"500", ProxyMode::kServerError, 500, "/kst", good, put, IoKind::kOther, ErrorKind::kStorage,
       kWebdavServerSentence},
      {"503", ProxyMode::kServerError, 503, "/kst", good, list, IoKind::kOther, ErrorKind::kStorage,
       kWebdavServerSentence},
      {"dropped connection", ProxyMode::kDrop, 0, "/kst", good, put, IoKind::kConnectionReset, ErrorKind::kStorage,
       kWebdavDroppedSentence},
      {"time-out", ProxyMode::kHang, 0, "/kst", good, list, IoKind::kTimedOut, ErrorKind::kStorage,
       kWebdavTimedOutSentence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proxy->set_mode(c.mode);
    // Zero leaves the proxy's earlier status in place; that status counts only in kServerError
    // mode, and each row using that mode sets its own.
    if (c.status != 0) proxy->set_status(c.status);
    const Status st = c.op(client_at(c.path, c.password));
    ASSERT_FALSE(st.ok());
    const CoreError* ce = as_core_error(st.error());
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->code, CoreErrorCode::kIo) << core_error_fmt(*ce);
    EXPECT_EQ(ce->io.kind, c.io) << core_error_fmt(*ce);
    EXPECT_EQ(core_error_kind(*ce), c.kind) << core_error_fmt(*ce);
    EXPECT_TRUE(ce->io.text.starts_with("webdav: ")) << ce->io.text;
    EXPECT_EQ(core_error_fmt(*ce).find(good), std::string::npos);
    // The sentence is found from the formatted text alone, so the text must keep apart failures
    // whose kinds are equal: 401 and 403 are both kPermissionDenied and kPermission, yet need
    // different sentences.
    EXPECT_EQ(kst::sync::sync_error_user_text("publish clip", core_error_fmt(*ce)), c.sentence) << core_error_fmt(*ce);
    // A poll that fails for now says so in the server's words, not a sync folder's.
    if (io_error_is_transient(*ce)) {
      EXPECT_EQ(kst::sync::sync_poll_transient_text(core_error_fmt(*ce)), c.sentence) << core_error_fmt(*ce);
    }
  }
  // Nothing reached the server's folder through any of them.
  EXPECT_FALSE(std::filesystem::exists(server->data_root() / "kst" / "clips" / kErrorsClip));
}

// A server that fails the MOVE publishing a clip and then the removal of its temporary keeps the
// temporary: the client's next write removes it.
TEST(WebdavErrors, ATemporaryAFailedWriteLeftIsRemovedByTheNextWrite) {
  std::string why;
  test::ProxiedDav dav = test::proxied_dav_start(&why);
  if (!dav.server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(dav.proxy) << why;
  const auto& proxy = dav.proxy;
  const WebdavClient c = webdav_client_new(dav.url(), dav.server->user(), dav.server->password());
  // Counts in the server's folder on disk, not through the proxy, so the refused methods cannot
  // affect the count.
  const auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dav.clips()))
      if (e.path().filename().string().starts_with(".create-")) ++n;
    return n;
  };
  // Both refusals are needed: without MOVE refused the write would succeed, and without DELETE
  // refused the client could remove its own temporary after the failure.
  proxy->refuse_methods({"MOVE", "DELETE"});
  proxy->set_mode(ProxyMode::kRefuseMethods);
  EXPECT_FALSE(webdav_put_clip_create(c, "12-0123abcd-0001.kst", as_bytes("first")).ok());
  // Stops here if nothing was left behind, since the zero expected at the end would then prove
  // nothing.
  ASSERT_EQ(temporaries(), 1u);
  proxy->set_mode(ProxyMode::kPass);
  // A different clip name, so the cleanup cannot depend on writing the same clip again. Zero
  // temporaries afterwards covers the first write's leftover and this write's own.
  EXPECT_TRUE(webdav_put_clip_create(c, "12-0123abcd-0002.kst", as_bytes("second")).ok());
  EXPECT_EQ(temporaries(), 0u);
}

TEST(WebdavErrors, ANameTheClientRefusesIsNotAServerFailure) {
  // Plain http to another host is refused for the credentials' sake, giving kInvalidInput rather
  // than a network or server kind. No server or proxy is started, so this test is not skipped
  // where they are unavailable.
  const Status st =
      webdav_put_clip_create(webdav_client_new("http://dav.invalid/dav", "u", "p"), kErrorsClip, as_bytes("sealed"));
  ASSERT_FALSE(st.ok());
  const CoreError* ce = as_core_error(st.error());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->code, CoreErrorCode::kIo);
  EXPECT_EQ(ce->io.kind, IoKind::kInvalidInput);
  EXPECT_EQ(ce->io.text, "webdav: credentials are sent only over https (plain http only to this computer)");
}

}  // namespace
}  // namespace kst::storage
