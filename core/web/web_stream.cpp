#include "core/web/web_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/web/web_events.hpp"

namespace kst::web {

// The wake and the hold live in the answer's coroutine frame, so they are of this namespace, not
// a file-local one.

// Wakes the stream's task from any thread. The flag is set before the timer is cancelled on the
// task's own executor, so a wake that lands before the task starts waiting is never lost.
struct StreamWake {
  explicit StreamWake(boost::asio::any_io_executor ex) : timer(ex) {}
  boost::asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

// Ends the stream's hold on the run when the task (or the answer that never started it) goes.
struct StreamHold {
  StreamHold(std::shared_ptr<WebShared> s, std::uint64_t n) : shared(std::move(s)), number(n) {}
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;
  std::shared_ptr<WebShared> shared;
  std::uint64_t number = 0;
  ~StreamHold() {
    web_stream_remove(*shared->streams.lock(), number);
    shared->open_streams.fetch_sub(1);
  }
};

namespace {

namespace asio = boost::asio;

struct Hello {
  WebPermission permission = WebPermission::kReadOnly;
  std::string device;
  std::string version;
};
json::RecordSpec kst_record(const Hello*) {
  return json::record("Hello", json::field("permission", &Hello::permission), json::field("device", &Hello::device),
                      json::field("version", &Hello::version));
}

std::function<void()> waker(const std::shared_ptr<StreamWake>& w) {
  return [weak = std::weak_ptr<StreamWake>(w)] {
    auto s = weak.lock();
    if (!s) return;
    s->pending.store(true);
    asio::post(s->timer.get_executor(), [weak] {
      if (auto t = weak.lock()) t->timer.cancel();
    });
  };
}

std::string bye(std::string reason) {
  WebEvent e;
  e.kind = WebEventKind::kBye;
  e.reason = std::move(reason);
  return web_event_frame(e);
}

Task<void> feed(WebFrameSink& sink, std::shared_ptr<WebShared> shared, std::string session_id,
                std::shared_ptr<WebEndChannel> end, std::shared_ptr<WebEventHub::EventReceiver> events,
                std::shared_ptr<StreamWake> wake) {
  sink.on_close(waker(wake));
  if (!co_await sink.send("event: hello\ndata: " + web_session_hello(*shared) + "\n\n")) co_return;
  auto next_tick = std::chrono::steady_clock::now() + shared->keepalive_every;
  for (;;) {
    wake->pending.store(false);
    if (sink.closed()) co_return;
    if (const auto reason = end->ended()) {
      co_await sink.send(bye(*reason));
      co_return;
    }
    bool sent_any = false;
    while (events) {
      auto next = events->poll();
      if (next.lagged) {
        if (!co_await sink.send("event: resync\ndata: {}\n\n")) co_return;
        continue;
      }
      if (!next.item) break;
      sent_any = true;
      if (next.item->kind == WebEventKind::kBye) {
        co_await sink.send(web_event_frame(*next.item));
        co_return;
      }
      if (!co_await sink.send(web_event_frame(*next.item))) co_return;
      if (end->ended()) break;
    }
    if (sent_any) continue;
    if (std::chrono::steady_clock::now() >= next_tick) {
      next_tick = std::chrono::steady_clock::now() + shared->keepalive_every;
      if (!web_session_is_live(*shared, session_id)) {
        co_await sink.send(bye("session ended"));
        co_return;
      }
      if (!co_await sink.send(std::string(kWebKeepAlive))) co_return;
      continue;
    }
    if (wake->pending.load()) continue;
    wake->timer.expires_at(next_tick);
    boost::system::error_code ec;
    co_await wake->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

std::string web_session_hello(WebShared& shared) {
  return json::record_encode(Hello{shared.current_permission(), shared.device_name, shared.version});
}

bool web_session_is_live(WebShared& shared, std::string_view session_id) {
  const std::uint64_t now = shared.now_ms();
  auto table = shared.sessions.lock();
  web_sessions_expire(*table, now);
  for (const auto& [token, s] : table->by_token)
    if (s.id == session_id) return true;
  return false;
}

Task<WebReply> web_sse_response(const WebRequest& req, std::shared_ptr<WebShared> shared) {
  const GuardResult g = web_guard(req, Access::kSession, *shared);
  if (!g.pass) co_return WebReply{web_guard_error_answer(g.error), {}};
  if (shared->open_streams.fetch_add(1) >= shared->stream_budget) {
    shared->open_streams.fetch_sub(1);
    co_return WebReply{web_json_answer(503, web_error_json("busy")), {}};
  }
  const std::string session_id = g.pass->session->id;
  const WebAttachedStream attached = web_session_attach_stream(*shared->streams.lock(), session_id);
  auto hold = std::make_shared<StreamHold>(shared, attached.number);
  auto wake = std::make_shared<StreamWake>(co_await asio::this_coro::executor);
  attached.end->set_wake(waker(wake));
  auto events = shared->hub ? shared->hub->subscribe(waker(wake)) : nullptr;

  WebAnswer a = web_respond(200, "text/event-stream", {});
  a.set("x-accel-buffering", "no");
  a.set(http::field::connection, "close");
  WebReply reply{std::move(a), {}};
  reply.stream = [hold, shared, session_id, end = attached.end, events, wake](WebFrameSink& sink) {
    return feed(sink, shared, session_id, end, events, wake);
  };
  co_return reply;
}

}  // namespace kst::web
