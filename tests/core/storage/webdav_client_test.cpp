// The WebDAV client against a small scripted server of the test's own: hostile listings,
// redirects, oversized bodies, and the statuses each operation treats apart.

#include "core/storage/webdav_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/error/core_error.hpp"

namespace kst::storage {
namespace {

// The target is kept as sent, with its percent escapes. The headers field holds the whole request
// head, request line included; the body is not kept.
struct SeenRequest {
  std::string method, target, headers;
};

// One connection at a time, one answer per connection ("Connection: close"). `answer` returns the
// head of the reply; `extra_body` bytes of filler follow it (for oversized answers).
class ScriptedServer {
 public:
  using Answer = std::function<std::string(const SeenRequest&, std::size_t& extra_body)>;
  explicit ScriptedServer(Answer answer, const char* address = "127.0.0.1") : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one and getsockname() reads it back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    // Listening starts before the constructor returns, so a client can connect at once, even if
    // the thread has not reached accept() yet.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the constructor body because serve() uses members declared after thread_, which
    // an initialiser list would not have set up yet.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes a blocked accept() fail on Linux, which ends serve()
  // and lets the join return. Answers often capture locals of the test by reference, so those must
  // be declared before the server: the join then finishes before they are destroyed.
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the server thread may still be appending.
  std::vector<SeenRequest> seen() {
    std::lock_guard g(m_);
    return seen_;
  }
  // Counts accepted connections, including those that close without sending a full request head.
  std::size_t connections() const { return connections_; }
  // Counts bytes accepted by the system for sending, which can be more than the client has read.
  std::size_t bytes_sent() const { return sent_; }

 private:
  // Runs on the server thread. For each connection it reads the head, then the body, records the
  // request, asks answer_ for the reply, and sends that with its filler before closing.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      // A client that connects and goes silent holds a receive for at most five seconds, so the
      // join in the destructor is not left waiting on it.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string in;
      char buf[65536];
      // One receive may bring part of the head or run on into the body; whatever follows the blank
      // line stays in `in` and counts towards the body below.
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t head_end = in.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        ::close(c);
        continue;
      }
      SeenRequest r;
      std::string line = in.substr(0, in.find("\r\n"));
      r.method = line.substr(0, line.find(' '));
      // The target lies between the first and the last space: "PUT /dav/x HTTP/1.1" gives
      // "/dav/x".
      r.target = line.substr(r.method.size() + 1, line.rfind(' ') - r.method.size() - 1);
      r.headers = in.substr(0, head_end);
      std::size_t length = 0;
      // The match is case-sensitive, and 16 is the length of "Content-Length: ". Without that
      // header the body is taken as empty.
      if (auto p = r.headers.find("Content-Length: "); p != std::string::npos)
        length = std::stoul(r.headers.substr(p + 16));
      // The body is drained although nobody looks at it: closing a socket with unread data can
      // reset the connection and lose the reply. The 4 stands for the blank line's two CRLF pairs.
      while (in.size() < head_end + 4 + length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the reply goes out, so once a client call has its answer, seen() already
        // holds the request.
        std::lock_guard g(m_);
        seen_.push_back(r);
      }
      std::size_t extra = 0;
      std::string out = answer_(r, extra);
      send_all(c, out.data(), out.size());
      // The filler goes out in blocks of 1 MiB, so a 50 MiB answer takes 50 rounds and is not held
      // in memory whole.
      std::string filler(1 << 20, 'z');
      while (extra > 0) {
        std::size_t n = std::min(extra, filler.size());
        // A client that hangs up early ends the filler here, which keeps bytes_sent() low in the
        // test of oversized answers.
        if (!send_all(c, filler.data(), n)) break;
        extra -= n;
      }
      ::close(c);
    }
  }
  // send() may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed peer
  // into an error return; without it SIGPIPE would end the whole test process.
  bool send_all(int c, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t k = ::send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent_ += static_cast<std::size_t>(k);
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Atomic because the server thread counts while the test thread reads.
  std::atomic<std::size_t> connections_{0}, sent_{0};
  // Guards seen_.
  std::mutex m_;
  std::vector<SeenRequest> seen_;
};

// Each extra header must bring its own CRLF, since the blank line follows directly. A `declared`
// length larger than the body announces filler that the server sends afterwards; by default the
// real body size is used.
std::string reply(int status, const std::string& body = "", const std::string& extra_headers = "",
                  std::size_t declared = std::string::npos) {
  std::size_t length = declared == std::string::npos ? body.size() : declared;
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// The hrefs are inserted without escaping, so a caller must pass text that is already valid inside
// XML.
std::string multistatus(const std::vector<std::string>& hrefs) {
  std::string x = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (const auto& h : hrefs) x += "<D:response><D:href>" + h + "</D:href></D:response>";
  return x + "</D:multistatus>";
}

constexpr const char* kPassword = "hunter2-secret";

// An error of another kind gives an empty CoreError, so a check fails with a message instead of
// following a null pointer. The reference may point into `e`, so it must not be used after that
// error is gone.
const CoreError& core_of(const Error& e) {
  static const CoreError none;
  return as_core_error(e) ? *as_core_error(e) : none;
}

TEST(WebdavUrlCheck, CredentialsOnlyOverHttpsOrToThisComputer) {
  struct Case {
    const char* url;
    bool creds;
    bool ok;
  } cases[] = {
      {"https://dav.example/x", true, true},      {"http://127.0.0.1:8080/dav", true, true},
      {"http://127.8.9.1/dav", true, true},       {"http://[::1]:80/dav", true, true},
      {"http://LOCALHOST/dav", true, true},       {"http://dav.example/x", true, false},
      {"http://dav.example/x", false, true},      {"http://192.168.1.5/dav", true, false},
      {"https://u:p@dav.example/x", true, false}, {"https://u@dav.example/x", false, false},
      {"ftp://dav.example/x", true, false},       {"file:///etc", false, false},
      {"https://dav.example/x?a=1", true, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    auto r = webdav_url_check(c.url, c.creds);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!r.ok()) {
      EXPECT_TRUE(core_of(r.error()).io.text.starts_with("webdav: ")) << c.url;
    }
  }
}

TEST(WebdavClient, RefusedCredentialsSendNothingAndNeverShowThePassword) {
  // Would answer any request with success, so a connection that should not happen is counted
  // rather than failing by chance.
  ScriptedServer server([](const SeenRequest&, std::size_t&) { return reply(200); });
  // Plain http to a routable name: refused before any name lookup or connection.
  auto c = webdav_client_new("http://dav.invalid/dav", "user", kPassword);
  // Building a client from a refused URL reports nothing yet; the refusal comes from the first
  // operation.
  auto listed = webdav_list_entries(c);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(core_of(listed.error()).code, CoreErrorCode::kIo);
  // Here the password sits in the URL itself and the credential arguments are empty, so an error
  // message that quoted the URL would reveal it.
  auto with_user_info = webdav_client_new(
      "http://user:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(server.port()) + "/dav", "", "");
  auto read = webdav_read(with_user_info, "12-0123abcd-00ff.kst");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string().find(kPassword), std::string::npos) << read.error().to_string();
  EXPECT_EQ(server.connections(), 0u);
}

TEST(WebdavClient, TrailingSlashesAndEncodedNamesGiveTheSameRequests) {
  ScriptedServer server([](const SeenRequest&, std::size_t&) { return reply(404); });
  // The three spellings of the base must all end in one slash before "clips". The leading plus of
  // the name has to travel as %2B.
  for (const char* tail : {"/dav", "/dav/", "/dav//"}) {
    auto c = webdav_client_new(server.url(tail), "u", kPassword);
    EXPECT_EQ(core_of(webdav_read(c, "+12-0123abcd-00ff.kst").error()).code, CoreErrorCode::kNotFound);
  }
  for (const auto& r : server.seen()) {
    EXPECT_EQ(r.target, "/dav/clips/%2B12-0123abcd-00ff.kst");
    EXPECT_NE(r.headers.find("Authorization: Basic "), std::string::npos);
  }
  // One request for each read: a 404 is not tried again.
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST(WebdavClient, CollectionsStopOnAuthenticationAndAcceptExisting) {
  struct Case {
    int status;
    bool ok;
    std::size_t requests;
    const char* text;  // exact failure text, or a prefix when ending in "*"
  } cases[] = {
      {405, true, 3, ""},
      {201, true, 3, ""},
      {401, false, 1, "webdav: authentication failed"},
      {403, false, 1, "webdav: the server denied access (MKCOL*"},
      {301, false, 1, "webdav: MKCOL*"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const SeenRequest&, std::size_t&) { return reply(c.status); });
    auto r = webdav_ensure_collections(server.url("/dav/"), "u", kPassword);
    EXPECT_EQ(r.ok(), c.ok) << c.status;
    EXPECT_EQ(server.seen().size(), c.requests) << c.status;
    if (!r.ok()) {
      std::string text = core_of(r.error()).io.text, want = c.text;
      if (want.ends_with("*")) {
        EXPECT_TRUE(text.starts_with(want.substr(0, want.size() - 1))) << text;
      } else {
        EXPECT_EQ(text, want);
      }
    }
    if (c.ok) {
      auto seen = server.seen();
      // The parent comes first, because MKCOL fails under a missing parent.
      EXPECT_EQ(seen[0].target, "/dav");
      EXPECT_EQ(seen[1].target, "/dav/clips");
      EXPECT_EQ(seen[2].target, "/dav/vv");
    }
  }
}

// A listing full of names that try to leave clips/: only real names come back, and reading and
// deleting each touches nothing but clips/<that name>.
TEST(WebdavClient, HostileListingCannotSteerAccessOutsideClips) {
  // Only the decoded last segment counts, and it must be a clip name. "/dav/clips/../vault.json"
  // gives "vault.json" and is dropped; %3F and %23 decode to characters no clip name has; the
  // entry for 15 keeps its trailing line break and fails too. The entry for 13 names another host
  // but is kept, since its host and path are ignored.
  const std::string listing =
      multistatus({"/dav/clips/", "/dav/clips/../vault.json", "/dav/clips/..%2Fvault.json", "/dav/clips/clips/../x",
                   "/dav/clips/12-0123abcd-00ff.kst%3Fx=1", "/dav/clips/12-0123abcd-00ff.kst%23frag",
                   "/dav/clips/12-0123abcd-00ff.kst?x", "http://elsewhere.example/other/13-0123abcd-00ff.kst",
                   "/dav/clips/%2B14-0123abcd-00ff.kst.del", "\n /dav/clips/15-0123abcd-00ff.kst\n"});
  ScriptedServer server([&](const SeenRequest& r, std::size_t&) {
    if (r.method == "PROPFIND") return reply(207, listing);
    return reply(r.method == "GET" ? 200 : 204, "clip");
  });
  auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
  auto names = webdav_list_entries(c);
  ASSERT_TRUE(names.ok()) << names.error().to_string();
  EXPECT_EQ(*names, (std::vector<std::string>{"13-0123abcd-00ff.kst", "+14-0123abcd-00ff.kst.del"}));
  for (const auto& n : *names) {
    EXPECT_TRUE(webdav_read(c, n).ok());
    EXPECT_TRUE(webdav_delete(c, n).ok());
  }
  auto seen = server.seen();
  // One PROPFIND, then a GET and a DELETE for each of the two names.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].target, "/dav/clips/");
  // Depth 1 asks for the folder and its direct members, not for the tree below.
  EXPECT_NE(seen[0].headers.find("Depth: 1"), std::string::npos);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].target == "/dav/clips/13-0123abcd-00ff.kst" ||
                seen[i].target == "/dav/clips/%2B14-0123abcd-00ff.kst.del")
        << seen[i].target;
  }
}

TEST(WebdavClient, RedirectsAreFailuresAndTheOtherHostHearsNothing) {
  // Bound to a second loopback address so that the redirect leads to a different host; a followed
  // redirect would show up in its connection count.
  ScriptedServer other([](const SeenRequest&, std::size_t&) { return reply(200, "stolen"); }, "127.0.0.2");
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(other.port()) + "/dav/clips/x";
  ScriptedServer server(
      [&](const SeenRequest&, std::size_t&) { return reply(302, "", "Location: " + elsewhere + "\r\n"); });
  auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
  auto read = webdav_read(c, "12-0123abcd-00ff.kst");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(core_of(read.error()).code, CoreErrorCode::kIo);
  EXPECT_NE(core_of(read.error()).io.text.find("302"), std::string::npos);
  EXPECT_FALSE(webdav_put_clip_create(c, "12-0123abcd-00ff.kst", as_bytes("x")).ok());
  // An absent vault is a success without a value, so a redirect read that way could lead a caller
  // to create a new vault over an existing one.
  EXPECT_FALSE(webdav_get_vault_json(c).ok()) << "a redirect is not an absent vault";
  EXPECT_FALSE(webdav_list_entries(c).ok());
  EXPECT_EQ(other.connections(), 0u);
}

// A 50 MiB answer: the listing is read as it arrives (never kept whole) and fails as the broken
// XML it is; the vault file and watermarks are cut, and the client stops reading those early.
TEST(WebdavClient, OversizedAnswersAreCapped) {
  constexpr std::size_t k50MiB = 50u << 20;
  const std::string head = multistatus({"/dav/vv/0123abcd.vv"});
  ScriptedServer server([&](const SeenRequest& r, std::size_t& extra) {
    // The watermark folder gets a proper listing, so that the read goes on to the file itself,
    // which is then oversized.
    if (r.method == "PROPFIND" && r.target == "/dav/vv/") return reply(207, head);
    extra = k50MiB;
    // Drops the 16 characters of the closing </D:multistatus>, so the filler lands inside the open
    // root element and the document ends without closing it.
    std::string prefix = r.method == "PROPFIND" ? head.substr(0, head.size() - 16) : "";
    return reply(r.method == "PROPFIND" ? 207 : 200, prefix, "", prefix.size() + k50MiB);
  });
  auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
  auto listing = webdav_list_entries(c);
  ASSERT_FALSE(listing.ok());
  EXPECT_NE(listing.error().to_string().find("the listing is not well-formed XML"), std::string::npos)
      << listing.error().to_string();
  auto vault = webdav_get_vault_json(c);
  ASSERT_TRUE(vault.ok()) << vault.error().to_string();
  // Reaching the cap is not an error here: the call succeeds with exactly the first kVaultReadCap
  // bytes. The watermark below behaves the same way.
  EXPECT_EQ((*vault)->size(), kVaultReadCap);
  auto marks = webdav_read_device_files(c);
  ASSERT_TRUE(marks.ok()) << marks.error().to_string();
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ((*marks)[0].bytes.size(), kWatermarkReadCap);
  // The limit is 75 MiB. The listing may use its full 50, which leaves less than 25 for the vault
  // and the watermark together, including what sits in socket buffers.
  EXPECT_LT(server.bytes_sent(), 3 * k50MiB / 2) << "the client stopped reading each oversized answer early";
}

TEST(WebdavClient, ClipCreateOnlyAndResealStatuses) {
  // Read on the server thread but changed only between client calls, when no request is under way.
  std::string move_answer;
  ScriptedServer server([&](const SeenRequest& r, std::size_t&) {
    if (r.method == "MOVE") return reply(std::stoi(move_answer));
    return reply(201);
  });
  auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
  // With Overwrite: F, a 412 means the destination exists, so the create reports kAlreadyExists
  // with the clip's name.
  move_answer = "412";
  auto exists = webdav_put_clip_create(c, "12-0123abcd-00ff.kst", as_bytes("sealed"));
  EXPECT_EQ(core_of(exists.error()).code, CoreErrorCode::kAlreadyExists);
  EXPECT_EQ(core_of(exists.error()).text, "12-0123abcd-00ff.kst");
  move_answer = "502";
  auto failed = webdav_overwrite_clip(c, "12-0123abcd-00ff.kst", as_bytes("sealed"));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(core_of(failed.error()).io.text.starts_with("webdav: the server failed (MOVE "))
      << core_of(failed.error()).io.text;
  auto seen = server.seen();
  // Requests 0 to 2 belong to the create and 3 to 5 to the overwrite. The content goes to a
  // temporary name first, and the clip's own name is touched only by the MOVE.
  ASSERT_EQ(seen.size(), 6u);  // PUT, MOVE, DELETE for each
  EXPECT_EQ(seen[1].method, "MOVE");
  EXPECT_NE(seen[1].headers.find("Overwrite: F"), std::string::npos);
  EXPECT_NE(seen[1].headers.find("Destination: " + server.url("/dav/clips/12-0123abcd-00ff.kst")), std::string::npos);
  EXPECT_TRUE(seen[0].target.starts_with("/dav/clips/.create-")) << seen[0].target;
  EXPECT_NE(seen[4].headers.find("Overwrite: T"), std::string::npos);
  EXPECT_NE(seen[4].headers.find("Destination: " + server.url("/dav/clips/12-0123abcd-00ff.kst")), std::string::npos);
  EXPECT_TRUE(seen[3].target.starts_with("/dav/clips/.reseal-")) << seen[3].target;
  EXPECT_EQ(seen[5].method, "DELETE");
  EXPECT_EQ(seen[5].target, seen[3].target) << "the temporary is removed after a failed MOVE";
  // The name is checked before anything is sent, so the request count below stays at six.
  EXPECT_EQ(core_of(webdav_overwrite_clip(c, "vault.json", {}).error()).text,
            "overwrite_clip accepts clip filenames only");
  EXPECT_EQ(server.seen().size(), 6u);
}

// vault.json is created under an exclusive lock: the requests sent and the outcome for each way a
// server can answer. "~" marks a request to the temporary rather than to vault.json.
TEST(WebdavClient, VaultCreateOnlyUnderALock) {
  // Ends in CRLF so that it can be passed to reply() as a complete header.
  const std::string kToken = "Lock-Token: <opaquelocktoken:4c21-b7977098a782>\r\n";
  struct Case {
    const char* what;
    // Once the list runs out, its last answer repeats.
    std::vector<std::string> lock_answers;  // in turn
    std::string get_answer, move_answer, put_answer;
    // Empty when the create should succeed.
    std::optional<CoreErrorCode> failure;
    std::string requests;
  };
  // A LOCK on a name that does not exist may leave an empty file behind, so an empty GET counts as
  // free and only content means the vault exists. Once a usable token is held, each path ends in
  // UNLOCK, failures included. Without locking (405 or 501) the MOVE with Overwrite: F guards
  // against replacing a vault; any other LOCK failure, or an unusable token, stops before anything
  // is written.
  const std::vector<Case> cases = {
      {"absent", {reply(200, "", kToken)}, reply(404), reply(201), reply(201), {}, "LOCK GET PUT~ MOVE~ UNLOCK"},
      {"an empty lock placeholder is free",
       {reply(201, "", kToken)},
       reply(200),
       reply(204),
       reply(201),
       {},
       "LOCK GET PUT~ MOVE~ UNLOCK"},
      {"exists",
       {reply(200, "", kToken)},
       reply(200, "{\"v\":3}"),
       reply(201),
       reply(201),
       CoreErrorCode::kAlreadyExists,
       "LOCK GET UNLOCK"},
      {"another creator holds the lock for a while",
       {reply(423), reply(423), reply(200, "", kToken)},
       reply(200, "{}"),
       reply(201),
       reply(201),
       CoreErrorCode::kAlreadyExists,
       "LOCK LOCK LOCK GET UNLOCK"},
      {"a MOVE onto the locked name is refused: PUT with the token",
       {reply(200, "", kToken)},
       reply(200),
       reply(412),
       reply(204),
       {},
       "LOCK GET PUT~ MOVE~ DELETE~ PUT UNLOCK"},
      {"the write fails",
       {reply(200, "", kToken)},
       reply(404),
       reply(507),
       reply(201),
       CoreErrorCode::kIo,
       "LOCK GET PUT~ MOVE~ DELETE~ UNLOCK"},
      {"no locking on the server: MOVE with Overwrite: F",
       {reply(405)},
       reply(404),
       reply(412),
       reply(201),
       CoreErrorCode::kAlreadyExists,
       "LOCK PUT~ MOVE~ DELETE~"},
      {"no lock token", {reply(200)}, reply(404), reply(201), reply(201), CoreErrorCode::kIo, "LOCK"},
      {"a token no header may carry",
       {reply(200, "", "Lock-Token: <a b>\r\n")},
       reply(404),
       reply(201),
       reply(201),
       CoreErrorCode::kIo,
       "LOCK"},
      {"no locking on the server (501), created",
       {reply(501)},
       reply(404),
       reply(201),
       reply(201),
       {},
       "LOCK PUT~ MOVE~"},
      {"LOCK fails", {reply(500)}, reply(404), reply(201), reply(201), CoreErrorCode::kIo, "LOCK"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::size_t locks = 0;
    ScriptedServer server([&](const SeenRequest& r, std::size_t&) {
      // For the answers 423, 423, 200 the index runs 0, 1, 2 and then stays at 2. The counter
      // needs no lock, as it is touched on the server thread alone.
      if (r.method == "LOCK") return k.lock_answers[std::min(locks++, k.lock_answers.size() - 1)];
      if (r.method == "GET") return k.get_answer;
      if (r.method == "MOVE") return k.move_answer;
      if (r.method == "PUT") return k.put_answer;
      return reply(204);
    });
    auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
    auto created = webdav_put_vault_json_create(c, as_bytes("{\"v\":3}"));
    if (k.failure) {
      ASSERT_FALSE(created.ok());
      EXPECT_EQ(core_of(created.error()).code, *k.failure) << created.error().to_string();
    } else {
      EXPECT_TRUE(created.ok()) << created.error().to_string();
    }
    std::string requests;
    auto seen = server.seen();
    for (const auto& r : seen) {
      // A PUT to the temporary followed by its MOVE becomes "PUT~ MOVE~", so one string compares
      // order, methods and targets together.
      requests += (requests.empty() ? "" : " ") + r.method + (r.target == "/dav/vault.json" ? "" : "~");
    }
    EXPECT_EQ(requests, k.requests);
    for (const auto& r : seen) {
      // Applies to cases that end up with the lock. Their MOVE is sent to the temporary, so the If
      // header must name vault.json as the resource the token belongs to. Overwrite is T because
      // the lock's own empty placeholder may have to be replaced.
      if (r.method == "MOVE" && k.lock_answers.back().find(kToken) != std::string::npos) {
        EXPECT_NE(r.headers.find("If: <" + server.url("/dav/vault.json") + "> (<opaquelocktoken:4c21-b7977098a782>)"),
                  std::string::npos);
        EXPECT_NE(r.headers.find("Overwrite: T"), std::string::npos);
      }
      if (r.method == "PUT" && r.target == "/dav/vault.json") {
        // This PUT goes to vault.json itself, so the token needs no resource in front of it.
        EXPECT_NE(r.headers.find("If: (<opaquelocktoken:4c21-b7977098a782>)"), std::string::npos);
      }
      if (r.method == "UNLOCK") {
        // The CRLF is cut off because the recorded head stops before the CRLF of its last header.
        EXPECT_NE(r.headers.find(kToken.substr(0, kToken.size() - 2)), std::string::npos);
      }
      if (r.method == "LOCK") {
        // Depth 0 locks the file alone, and the timeout lets the server release the lock if this
        // client never unlocks.
        EXPECT_NE(r.headers.find("Depth: 0"), std::string::npos);
        EXPECT_NE(r.headers.find("Timeout: Second-"), std::string::npos);
      }
    }
  }
}

// Another creator keeps the name locked: the create asks again after growing pauses for seconds,
// unless the client's owner stops meanwhile. Stopped at the third LOCK, it asks no more.
TEST(WebdavClient, TheOwnersStopEndsTheWaitForALockedName) {
  // Shared between the client and the answer lambda, which runs on the server thread.
  auto stop = std::make_shared<StopToken>();
  std::atomic<int> locks{0};
  ScriptedServer server([&](const SeenRequest& r, std::size_t&) {
    // Other requests would succeed, so a client that went on after the stop would be caught by the
    // request count.
    if (r.method != "LOCK") return reply(201);
    // The stop is set before the third 423 is sent, so the client finds it when it is about to
    // wait again.
    if (++locks == 3) stop->request_stop();
    return reply(423);
  });
  auto c = webdav_client_new(server.url("/dav"), "u", kPassword);
  c.stop = stop;
  auto created = webdav_put_vault_json_create(c, as_bytes("{\"v\":3}"));
  ASSERT_FALSE(created.ok());
  // The stop has its own code, which lets a caller tell it from a server failure.
  EXPECT_EQ(core_of(created.error()).code, CoreErrorCode::kCancelled) << created.error().to_string();
  EXPECT_EQ(locks.load(), 3);
  EXPECT_EQ(server.seen().size(), 3u) << "nothing is written after the stop";
}

TEST(WebdavClient, AnEmptyVaultFileReadsAsNone) {
  ScriptedServer server([](const SeenRequest&, std::size_t&) { return reply(200); });
  auto read = webdav_get_vault_json(webdav_client_new(server.url("/dav"), "u", kPassword));
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  // A 200 without content counts as no vault, in line with the empty placeholder that a LOCK can
  // leave behind.
  EXPECT_FALSE(read->has_value());
}

}  // namespace
}  // namespace kst::storage
