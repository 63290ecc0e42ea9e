#include "core/lan/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

using test::counting_random;
using test::stream_pair;
using test::test_credentials;

TEST(LanDispatch, RoutesByKind) {
  struct Case {
    std::string_view op;
    std::string_view kind;
  };
  const Case cases[] = {
      {"get", "get"},   {"sync_vv", "sync_vv"}, {"push_sync", "push_sync"}, {"members", "members"},
      {"push", "push"}, {"nonsense", "push"},   {"fileoffer", "fileoffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_route(c.op), c.kind) << c.op;
  RequestHandlers handlers;
  EXPECT_TRUE(handlers.add("mode", [](Session&) { return Status(); }).ok());
  EXPECT_FALSE(handlers.add("mode", [](Session&) { return Status(); }).ok());
  EXPECT_FALSE(handlers.add("no-such-kind", [](Session&) { return Status(); }).ok());
}

// A served connection: the server side runs lan_session_serve, the client side `client`.
struct Served {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  Served() { previous = set_log_sink(log); }
  ~Served() { set_log_sink(previous); }

  void run(const RequestHandlers& handlers, const std::function<void(Session&)>& client, SessionBooks books = {},
           std::shared_ptr<HandshakeCredentials> client_creds = test_credentials(1)) {
    auto p = stream_pair();
    const auto server_creds = test_credentials(2);
    std::thread server([&] {
      const HandshakeContext ctx{*server_creds, "srv-2", "Server", counting_random(0x80), nullptr};
      (void)lan_session_serve(*p.b, ctx, {}, books, handlers);
      p.b->shutdown();
    });
    const HandshakeContext ctx{*client_creds, "cli-1", "Client", counting_random(0x10), nullptr};
    auto done = lan_hello_client(*p.a, ctx);
    ASSERT_TRUE(done.ok()) << done.error().message();
    Session session(*p.a, done->peer, std::move(done->keys));
    client(session);
    p.a->shutdown();
    server.join();
  }
};

TEST(LanDispatch, EveryKindReachesItsHandler) {
  for (const RequestKind& k : lan_request_kinds()) {
    RequestHandlers handlers;
    std::atomic<int> reached{0};
    ASSERT_TRUE(handlers
                    .add(k.name,
                         [&](Session& s) {
                           auto payload = s.receive(64);
                           if (payload.ok() && to_string(*payload) == "hi") ++reached;
                           return s.send(as_bytes("done"));
                         })
                    .ok());
    Served served;
    served.run(handlers, [&](Session& s) {
      ASSERT_TRUE(write_op_frame(s, k.name).ok());
      ASSERT_TRUE(s.send(as_bytes("hi")).ok());
      auto answer = s.receive(64);
      ASSERT_TRUE(answer.ok());
      EXPECT_EQ(to_string(*answer), "done");
    });
    EXPECT_EQ(reached.load(), 1) << k.name;
  }
}

// Pushes may follow one another on one session; any other kind after them, a push that failed
// or a request of another kind ends it (the server then closes, which the client reads as the end).
TEST(LanDispatch, OnlyServedPushesKeepTheSessionOpen) {
  struct Case {
    std::vector<std::string_view> ops;  // each answered "ok" while served; "fail" makes the push fail
    std::size_t served;
  };
  const Case cases[] = {
      {{"push_sync", "push_sync", "push_sync"}, 3},
      {{"push_sync", "get", "push_sync"}, 1},
      {{"get", "get"}, 1},
      {{"fail", "push_sync"}, 1},
  };
  for (const auto& c : cases) {
    RequestHandlers handlers;
    std::atomic<std::size_t> served{0};
    const auto handler = [&](Session& s) -> Status {
      auto body = s.receive(64);
      if (!body.ok()) return std::move(body).error();
      ++served;
      KST_TRY_STATUS(s.send(as_bytes("ok")));
      return to_string(*body) == "fail" ? Status(Error("refused")) : Status();
    };
    ASSERT_TRUE(handlers.add("push_sync", handler).ok());
    ASSERT_TRUE(handlers.add("get", handler).ok());
    Served run;
    run.run(handlers, [&](Session& s) {
      for (const auto op : c.ops) {
        const bool fail = op == "fail";
        if (!write_op_frame(s, fail ? "push_sync" : op).ok() || !s.send(as_bytes(fail ? "fail" : "x")).ok()) return;
        if (!s.receive(64).ok()) return;
      }
    });
    EXPECT_EQ(served.load(), c.served) << c.ops.size() << " ops starting with " << c.ops.front();
  }
}

// A device removed while its kept push session is open gets no further push taken on it: trust is
// asked again before each one.
TEST(LanDispatch, AKeptSessionEndsOnceThePeerIsNoLongerTrusted) {
  RequestHandlers handlers;
  std::atomic<int> served{0};
  ASSERT_TRUE(handlers
                  .add("push_sync",
                       [&](Session& s) -> Status {
                         KST_TRY(const Bytes body, s.receive(64));
                         ++served;
                         return s.send(as_bytes("ok"));
                       })
                  .ok());
  std::atomic<bool> trusted{true};
  SessionBooks books;
  books.is_trusted = [&](const PeerHello&) { return trusted.load(); };
  Served run;
  run.run(
      handlers,
      [&](Session& s) {
        for (int i = 0; i < 3; ++i) {
          if (!write_op_frame(s, "push_sync").ok() || !s.send(as_bytes("x")).ok()) return;
          if (!s.receive(64).ok()) return;
          trusted = false;  // removed after the first push
        }
      },
      books);
  EXPECT_EQ(served.load(), 1);
  EXPECT_TRUE(run.log->contains("lan: cli-1 is no longer trusted; closing its kept session"));
}

// The books in order: the session is recorded, the trust test, and only for a member the peer book's
// touch, before its request is read.
TEST(LanDispatch, BooksAreKeptInOrder) {
  struct Case {
    std::uint32_t version;
    bool trusted;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {kLanTopVersion, true, {"record", "trust", "touch", "get"}},
      {kLanTopVersion, false, {"record", "trust"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    std::mutex m;
    const auto note = [&](std::string what) {
      std::lock_guard l(m);
      calls.push_back(std::move(what));
    };
    SessionBooks books;
    books.record = [&](const PeerHello&) -> Status {
      note("record");
      return {};
    };
    books.is_trusted = [&](const PeerHello&) {
      note("trust");
      return c.trusted;
    };
    books.trusted = [&](const PeerHello&) { note("touch"); };
    RequestHandlers handlers;
    ASSERT_TRUE(handlers
                    .add("get",
                         [&](Session& s) {
                           note("get");
                           return s.send(as_bytes("done"));
                         })
                    .ok());
    auto creds = test_credentials(1);
    creds->max_version = c.version;
    Served served;
    served.run(
        handlers,
        [](Session& s) {
          if (!write_op_frame(s, "get").ok()) return;
          (void)s.receive(64);
        },
        books, creds);
    std::lock_guard l(m);
    EXPECT_EQ(calls, c.calls) << "version " << c.version << (c.trusted ? "" : ", not trusted");
  }
}

TEST(LanDispatch, UnhandledKindIsAnsweredNotFound) {
  Served served;
  served.run(RequestHandlers{}, [](Session& s) {
    ASSERT_TRUE(write_op_frame(s, "markers").ok());
    auto answer = s.receive(1024);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(to_string(*answer), R"({"ok":false,"msg":"not found"})");
  });
  EXPECT_TRUE(served.log->contains("lan: no handler for request markers from cli-1"));
}

TEST(LanDispatch, SessionLogLines) {
  {
    Served served;  // the peer closes instead of naming a request
    served.run(RequestHandlers{}, [](Session&) {});
    EXPECT_TRUE(served.log->contains("lan: intent from cli-1 failed: io error: failed to fill whole buffer"));
  }
  {
    Served served;
    SessionBooks books;
    books.is_trusted = [](const PeerHello&) { return false; };
    served.run(
        RequestHandlers{}, [](Session&) {}, books);
    EXPECT_TRUE(served.log->contains("lan: authenticated peer cli-1 (Client) is not trusted yet; closing"));
  }
  {
    Served served;  // the line says why, when the books know
    SessionBooks books;
    books.is_trusted = [](const PeerHello&) { return false; };
    books.refusal = [](const PeerHello&) { return std::string("was removed from this mesh"); };
    served.run(
        RequestHandlers{}, [](Session&) {}, books);
    EXPECT_TRUE(served.log->contains("lan: authenticated peer cli-1 (Client) was removed from this mesh; closing"));
  }
  {
    Served served;
    RequestHandlers handlers;
    ASSERT_TRUE(handlers.add("get", [](Session&) { return Status(Error("no such clip")); }).ok());
    served.run(handlers, [](Session& s) { ASSERT_TRUE(write_op_frame(s, "get").ok()); });
    EXPECT_TRUE(served.log->contains("lan: serving get-by-name to cli-1 failed: no such clip"));
  }
}

// Relays frames between two connections, flipping one byte of the client's frame number `flip`.
class FlippingProxy {
 public:
  FlippingProxy(ByteStream& from_client, ByteStream& to_server, ByteStream& from_server, ByteStream& to_client,
                int flip)
      : up_([&, flip] { relay(from_client, to_server, flip); }), down_([&] { relay(from_server, to_client, -1); }) {}
  void join() {
    up_.join();
    down_.join();
  }

 private:
  static void relay(ByteStream& in, ByteStream& out, int flip) {
    for (int n = 0;; ++n) {
      auto frame = read_frame(in, kFrameMax);
      if (!frame.ok()) break;
      if (n == flip && !frame->empty()) (*frame)[frame->size() / 2] ^= 0x01;
      if (!write_frame(out, *frame).ok()) break;
    }
    if (auto* tcp = dynamic_cast<platform::TcpStream*>(&out)) tcp->shutdown();
  }
  std::thread up_;
  std::thread down_;
};

TEST(LanDispatch, ChangedFrameAfterTheHelloEndsTheSessionWithNothingApplied) {
  // Client frames: 0 Hello, 1 AuthProof, 2 the request, 3 the request's payload.
  for (const int flip : {2, 3}) {
    auto client_link = stream_pair();
    auto server_link = stream_pair();
    auto log = std::make_shared<MemoryLogSink>();
    auto previous = set_log_sink(log);
    std::atomic<bool> applied{false};
    RequestHandlers handlers;
    ASSERT_TRUE(handlers
                    .add("mode",
                         [&](Session& s) -> Status {
                           KST_TRY(const Bytes event, s.receive(1024));
                           applied = true;
                           return Status();
                         })
                    .ok());
    const auto server_creds = test_credentials(2);
    std::thread server([&] {
      const HandshakeContext ctx{*server_creds, "srv-2", "Server", counting_random(0x80), nullptr};
      (void)lan_session_serve(*server_link.b, ctx, {}, {}, handlers);
      server_link.b->shutdown();
    });
    FlippingProxy proxy(*client_link.b, *server_link.a, *server_link.a, *client_link.b, flip);
    const auto client_creds = test_credentials(1);
    const HandshakeContext ctx{*client_creds, "cli-1", "Client", counting_random(0x10), nullptr};
    auto done = lan_hello_client(*client_link.a, ctx);
    ASSERT_TRUE(done.ok()) << done.error().message();
    Session session(*client_link.a, done->peer, std::move(done->keys));
    // No early return from here on: the server and the proxy's threads are joined below.
    EXPECT_TRUE(session.sealed());
    EXPECT_TRUE(write_op_frame(session, "mode").ok());
    // With the request changed the server may have ended the session before the payload goes.
    (void)session.send(as_bytes(R"({"mode":"folder","ts":5})"));
    server.join();
    client_link.a->shutdown();
    proxy.join();
    set_log_sink(previous);
    EXPECT_FALSE(applied.load()) << "flipped frame " << flip;
    if (flip == 2) {
      EXPECT_TRUE(
          log->contains("lan: intent from cli-1 failed: lan protocol error: session frame failed authentication"));
    }
  }
}

}  // namespace
}  // namespace kst::lan
