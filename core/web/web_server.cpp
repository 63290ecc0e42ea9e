#include "core/web/web_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <variant>

#include "core/base/accept_backoff.hpp"
#include "core/web/web_answers.hpp"
#include "core/web/web_router.hpp"

namespace kst::web {
namespace {

constexpr std::uint64_t kWebDrainBytes = 65536;

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace

// The connection and its registry are fields of the server's state, so they are of this
// namespace, not a file-local one, like the listener and the pool below.

// One open connection. `idle` while it waits for a request head: a stop, or a newcomer that needs
// its anonymous slot, may close it then. `signed_in` and `idle_since` change under the
// registry's lock.
struct Conn {
  Conn(tcp::socket s, std::string address) : stream(std::move(s)), ip(std::move(address)) {}
  beast::tcp_stream stream;
  const std::string ip;
  std::atomic<bool> idle{true};
  std::atomic<bool> evicted{false};  // its slot given to a newcomer: it closes after the request in hand
  std::atomic<bool> signed_in{false};
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
};

// The listener's bookkeeping. Every connection starts in the anonymous pool and moves to the
// signed-in pool with its first request that carries a live session cookie, so nobody without
// the code can take the slots of those who have it. Only the anonymous pool gates accepting:
// while it is full and none of its connections is idle, newcomers wait in the socket backlog;
// when one is idle, the newcomer takes its slot and the idle one is closed.
struct Registry {
  Registry(asio::any_io_executor ex, std::size_t signed_in_cap, std::size_t anonymous_cap)
      : strand(asio::make_strand(ex)), signed_in_slots(signed_in_cap), anonymous_slots(anonymous_cap) {}
  asio::strand<asio::any_io_executor> strand;
  // The timers of the listeners waiting for room, each its own (one shared timer would make
  // every new wait cancel the others'); on the strand.
  std::set<asio::steady_timer*> waiting;
  void wake_all() {  // on the strand
    for (auto* t : waiting) t->cancel();
  }
  const std::size_t signed_in_slots;
  const std::size_t anonymous_slots;
  std::atomic<bool> stopping{false};
  std::mutex m;
  std::condition_variable closed;  // a connection left `open` (the stop's drain waits on it)
  std::size_t anonymous = 0;       // connections in the anonymous pool, not evicted
  std::size_t signed_in = 0;
  std::set<std::shared_ptr<Conn>> open;

  // The idle anonymous connection to close for a newcomer: one of the address holding the most
  // anonymous connections, the one idle longest. Called under `m`.
  std::shared_ptr<Conn> victim() const {
    std::map<std::string_view, std::size_t> per_address;
    for (const auto& c : open)
      if (!c->signed_in && !c->evicted) ++per_address[c->ip];
    std::shared_ptr<Conn> best;
    std::size_t best_count = 0;
    for (const auto& c : open) {
      if (c->signed_in || c->evicted || !c->idle) continue;
      const std::size_t n = per_address[c->ip];
      if (!best || n > best_count || (n == best_count && c->idle_since < best->idle_since)) {
        best = c;
        best_count = n;
      }
    }
    return best;
  }
  bool has_room() {
    std::lock_guard l(m);
    return anonymous < anonymous_slots || victim() != nullptr;
  }
  // Takes a newcomer into the anonymous pool when it has room or an idle connection to give up
  // (`evict`, to be closed by the caller).
  bool admit(const std::shared_ptr<Conn>& conn, std::shared_ptr<Conn>& evict) {
    std::lock_guard l(m);
    if (anonymous >= anonymous_slots) {
      evict = victim();
      if (!evict) return false;
      evict->evicted = true;
      --anonymous;
    }
    ++anonymous;
    open.insert(conn);
    return true;
  }
};

namespace {

void wake_listeners(const std::shared_ptr<Registry>& reg) {
  asio::post(reg->strand, [reg] { reg->wake_all(); });
}

// A first request with a live session moves its connection to the signed-in pool, while that
// has room; the anonymous slot it leaves may let a waiting newcomer in.
void promote(const std::shared_ptr<Registry>& reg, Conn& conn) {
  {
    std::lock_guard l(reg->m);
    if (conn.signed_in || conn.evicted || reg->signed_in >= reg->signed_in_slots) return;
    conn.signed_in = true;
    --reg->anonymous;
    ++reg->signed_in;
  }
  wake_listeners(reg);
}

// An anonymous connection that goes idle while its pool is full is one a waiting newcomer may
// replace, so the listeners look again.
void mark_idle(const std::shared_ptr<Registry>& reg, Conn& conn) {
  bool full = false;
  {
    std::lock_guard l(reg->m);
    conn.idle_since = std::chrono::steady_clock::now();
    conn.idle = true;
    full = !conn.signed_in && reg->anonymous >= reg->anonymous_slots;
  }
  if (full) wake_listeners(reg);
}

class ConnectionBody final : public WebBodySource {
 public:
  // `per_read`: each read allows `idle` (a body that moves keeps its connection); otherwise the
  // whole body must arrive within `idle`, so nobody signed out can hold a slot by trickling one.
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser,
                 std::chrono::milliseconds idle, bool per_read)
      : stream_(stream), buffer_(buffer), parser_(parser), idle_(idle), per_read_(per_read) {}

  Task<std::optional<std::string>> read(std::uint64_t limit) override {
    if (broken_) co_return std::nullopt;
    if (!parser_.is_done()) {
      // The parser checks a declared length against its limit only while it reads the head,
      // which had none, so a declared length over this limit is refused here unread.
      if (const auto declared = parser_.content_length(); declared && *declared > limit) {
        broken_ = true;
        co_return std::nullopt;
      }
      parser_.body_limit(limit);
      error_code ec;
      if (!per_read_) stream_.expires_after(idle_);
      while (!parser_.is_done()) {
        if (per_read_) stream_.expires_after(idle_);
        co_await http::async_read_some(stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          broken_ = true;
          co_return std::nullopt;
        }
      }
    }
    const std::string& body = parser_.get().body();
    if (body.size() > limit) co_return std::nullopt;
    co_return body;
  }

  bool broken() const { return broken_; }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::string_body>& parser_;
  std::chrono::milliseconds idle_;
  bool per_read_;
  bool broken_ = false;
};

// Whether the browser closed a streaming connection, and whom to tell.
struct CloseWatch {
  std::atomic<bool> closed{false};
  std::mutex m;
  std::function<void()> wake;

  void fire() {
    closed = true;
    std::function<void()> w;
    {
      std::lock_guard l(m);
      w = wake;
    }
    if (w) w();
  }
  void set(std::function<void()> w) {
    {
      std::lock_guard l(m);
      wake = w;
    }
    if (closed && w) w();
  }
};

// The only read of a connection while it streams: a browser that drops an event stream is seen
// at once (end of stream or reset), not at the next keep-alive write that fails. Bytes it sends
// meanwhile are not requests of this connection and are dropped.
Task<void> watch_close(std::shared_ptr<Conn> conn, std::shared_ptr<CloseWatch> watch) {
  std::array<char, 512> scratch{};
  for (;;) {
    error_code ec;
    co_await conn->stream.socket().async_read_some(asio::buffer(scratch),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // closed, reset, or cancelled by the end of the stream
  }
  watch->fire();
}

// Writes each frame as one chunk, or as it is when the answer's length was given in its head.
class ChunkSink final : public WebFrameSink {
 public:
  ChunkSink(beast::tcp_stream& stream, std::chrono::milliseconds deadline, bool raw, std::shared_ptr<CloseWatch> watch)
      : stream_(stream), deadline_(deadline), raw_(raw), watch_(std::move(watch)) {}
  Task<bool> send(std::string frame) override {
    if (gone_ || closed()) co_return false;
    error_code ec;
    stream_.expires_after(deadline_);
    if (raw_) {
      co_await asio::async_write(stream_, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(stream_, http::make_chunk(asio::buffer(frame)),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) gone_ = true;
    co_return !gone_;
  }
  bool closed() const override { return watch_ && watch_->closed; }
  void on_close(std::function<void()> wake) override {
    if (watch_) watch_->set(std::move(wake));
  }
  bool gone() const { return gone_; }

 private:
  beast::tcp_stream& stream_;
  std::chrono::milliseconds deadline_;
  bool raw_;
  std::shared_ptr<CloseWatch> watch_;
  bool gone_ = false;
};

// A chunked answer is an event stream: small frames, watched for the browser closing, each
// written within the short stream deadline so one that stops reading lets its slot go too. A
// download (its length in the head) writes large pieces and keeps the idle time per write.
Task<void> write_stream(std::shared_ptr<Conn> conn, WebReply& reply, unsigned version, const WebServerOptions& opts) {
  beast::tcp_stream& stream = conn->stream;
  http::response<http::empty_body> head{static_cast<http::status>(reply.answer.result_int()), version};
  for (const auto& f : reply.answer.base()) head.set(f.name_string(), f.value());
  const bool raw = reply.stream_length.has_value();
  if (raw) {
    head.content_length(*reply.stream_length);
    head.keep_alive(false);
  } else {
    head.chunked(true);
  }
  const std::chrono::milliseconds deadline = raw ? opts.idle_timeout : std::min(opts.idle_timeout, opts.stream_write);
  http::response_serializer<http::empty_body> sr{head};
  error_code ec;
  stream.expires_after(deadline);
  co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::shared_ptr<CloseWatch> watch;
  if (!raw) {
    watch = std::make_shared<CloseWatch>();
    asio::co_spawn(stream.get_executor(), watch_close(conn, watch), [](std::exception_ptr) {});
  }
  ChunkSink sink(stream, deadline, raw, watch);
  co_await reply.stream(sink);
  if (!sink.gone() && !sink.closed() && !raw) {
    stream.expires_after(deadline);
    co_await asio::async_write(stream, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
  }
  // A raw body that ended short is cut off: the connection closes with the length unmet.
}

// A malformed request gets the layer's own short answer, then the connection closes.
Task<void> refuse(beast::tcp_stream& stream, http::status status) {
  http::response<http::string_body> a{status, 11};
  a.set(http::field::content_type, "text/plain; charset=utf-8");
  a.set(http::field::connection, "close");
  a.body() = std::string(http::obsolete_reason(status)) + "\n";
  a.prepare_payload();
  error_code ec;
  stream.expires_after(std::chrono::seconds(5));
  co_await http::async_write(stream, a, asio::redirect_error(asio::use_awaitable, ec));
}

Task<void> serve(std::shared_ptr<Conn> conn, std::shared_ptr<WebShared> shared, std::shared_ptr<Registry> reg,
                 WebServerOptions opts) {
  beast::tcp_stream* stream = &conn->stream;
  beast::flat_buffer buffer(kWebBufferBytes);
  bool first = true;
  for (;;) {
    if (reg->stopping.load()) break;
    mark_idle(reg, *conn);
    if (conn->evicted) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kWebBufferBytes);
    parser.body_limit(boost::none);  // each route reads its body under its own limit
    error_code ec;
    // A kept-alive connection nobody signed in on gets only the short idle time for its next
    // request, so it cannot sit on its slot.
    const bool anonymous = !conn->signed_in;
    stream->expires_after(first || !anonymous ? opts.head_timeout : std::min(opts.head_timeout, opts.anonymous_idle));
    first = false;
    co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        co_await refuse(*stream, http::status::request_header_fields_too_large);
      } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await refuse(*stream, http::status::bad_request);
      }
      break;
    }
    conn->idle.store(false);
    const WebRequestHead& head = parser.get().base();
    if (anonymous && web_head_signed_in(head, conn->ip, *shared)) promote(reg, *conn);
    const bool signed_in = conn->signed_in;
    ConnectionBody body(*stream, buffer, parser, signed_in ? opts.idle_timeout : opts.anonymous_idle, signed_in);
    WebRequest req{head, body, conn->ip};
    WebReply reply = co_await web_router(req, shared);
    const unsigned version = parser.get().version();
    if (reply.stream) {
      co_await write_stream(conn, reply, version, opts);
      break;
    }
    // A small body the route left unread is skipped so the connection can go on; a large one
    // ends the connection after the answer instead of being read for nothing.
    if (!parser.is_done() && !body.broken()) co_await body.read(kWebDrainBytes);
    bool keep = parser.get().keep_alive() && parser.is_done() && !body.broken();
    keep = keep && !reg->stopping.load() && !conn->evicted;
    reply.answer.version(version);
    reply.answer.keep_alive(keep);
    stream->expires_after(signed_in ? opts.idle_timeout : opts.head_timeout);
    co_await http::async_write(*stream, reply.answer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) break;
  }
  error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->close();
}

std::string ip_text(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

}  // namespace

namespace {

// A listening socket on `address` and `port`; the errno of the step that failed otherwise.
std::variant<int, int> bind_one(const asio::ip::address& address, std::uint32_t p) {
  const int family = address.is_v6() ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::variant<int, int>(std::in_place_index<1>, errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (address.is_v6()) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<std::uint16_t>(p));
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&s6->sin6_addr, bytes.data(), bytes.size());
    s6->sin6_scope_id = address.to_v6().scope_id();
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<std::uint16_t>(p));
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&s4->sin_addr, bytes.data(), bytes.size());
    len = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd, 128) == 0)
    return std::variant<int, int>(std::in_place_index<0>, fd);
  const int err = errno;
  ::close(fd);
  return std::variant<int, int>(std::in_place_index<1>, err);
}

bool skippable(int err) { return err == EADDRINUSE || err == EACCES; }

}  // namespace

Result<WebBoundSet> web_bind_port_range(const std::vector<asio::ip::address>& addresses, std::uint16_t first,
                                        std::uint16_t last) {
  if (addresses.empty()) return web_bind_error("no address to listen on");
  for (std::uint32_t p = first; p <= last && p <= 65535; ++p) {
    WebBoundSet set;
    set.port = static_cast<std::uint16_t>(p);
    std::optional<int> failed;
    for (const auto& a : addresses) {
      const auto bound = bind_one(a, p);
      if (bound.index() == 1) {
        failed = std::get<1>(bound);
        break;
      }
      set.fds.push_back(std::get<0>(bound));
    }
    if (!failed) return set;
    for (int fd : set.fds) ::close(fd);
    if (!skippable(*failed)) return web_bind_error(std::strerror(*failed));
  }
  return web_no_free_port(first, last);
}

// One listening socket and the address it listens on.
struct Listener {
  Listener(asio::io_context& io, std::string address) : acceptor(io), ip(std::move(address)) {}
  tcp::acceptor acceptor;
  std::string ip;
};

// The blocking threads of a run: handlers' history and file calls wait here, never on the I/O
// threads. Jobs still queued at stop are dropped with the run.
struct BlockingPool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;

  void post(std::function<void()> job) {
    {
      std::lock_guard l(m);
      if (stopping) return;
      jobs.push_back(std::move(job));
    }
    cv.notify_one();
  }
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(m);
        cv.wait(l, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard l(m);
      stopping = true;
      dropped.swap(jobs);
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

struct WebServer::Impl {
  std::shared_ptr<WebShared> shared;
  WebServerOptions opts;
  asio::io_context io;
  // Keeps the threads running while no listener is open (every address gone for a while).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<Registry> reg;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;
  // The listeners by address, changed on the registry's strand; `running` counts their loops.
  std::map<std::string, std::shared_ptr<Listener>> listeners;
  std::mutex running_m;
  std::condition_variable running_cv;
  std::size_t running = 0;
  // Declared after `io`, so queued jobs (which hold handlers of its tasks) go before it.
  std::shared_ptr<BlockingPool> blocking = std::make_shared<BlockingPool>();

  void listener_ended() {
    {
      std::lock_guard l(running_m);
      --running;
    }
    running_cv.notify_all();
  }

  Result<std::shared_ptr<Listener>> adopt(int fd, const asio::ip::address& address) {
    auto l = std::make_shared<Listener>(io, address.to_string());
    error_code ec;
    l->acceptor.assign(address.is_v6() ? tcp::v6() : tcp::v4(), fd, ec);
    if (!ec) l->acceptor.non_blocking(true, ec);
    if (ec) {
      ::close(fd);
      return web_runtime_error("listener: " + ec.message());
    }
    return l;
  }

  // Called on the strand.
  void spawn(const std::shared_ptr<Listener>& l) {
    listeners[l->ip] = l;
    {
      std::lock_guard lock(running_m);
      ++running;
    }
    asio::co_spawn(io, listen(l), [this](std::exception_ptr) { listener_ended(); });
  }

  // Called and resumed on the strand: until a wake (room made, a connection closed), a stop, a
  // listener change or `until`.
  Task<void> wait_woken(asio::steady_timer::time_point until = asio::steady_timer::time_point::max()) {
    asio::steady_timer t(reg->strand, until);
    reg->waiting.insert(&t);
    error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The wait ends on the listener's own executor: back to the strand for its state.
    co_await asio::post(reg->strand, asio::use_awaitable);
    reg->waiting.erase(&t);
  }

  Task<void> listen(std::shared_ptr<Listener> l) {
    AcceptBackoff backoff("web access", "web");
    for (;;) {
      co_await asio::post(reg->strand, asio::use_awaitable);
      while (!reg->stopping && l->acceptor.is_open() && !reg->has_room()) co_await wait_woken();
      if (reg->stopping || !l->acceptor.is_open()) break;
      error_code ec;
      tcp::socket socket =
          co_await l->acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::post(reg->strand, asio::use_awaitable);
      if (reg->stopping || !l->acceptor.is_open()) break;
      if (ec) {
        // Out of descriptors and the like: a pause, so a failing accept does not spin. A closed
        // connection (a descriptor freed) or a stop cuts it short.
        co_await wait_woken(asio::steady_timer::clock_type::now() + backoff.failed(ec.message()));
        continue;
      }
      backoff.succeeded();
      error_code peer_ec;
      const auto peer = socket.remote_endpoint(peer_ec);
      if (peer_ec) continue;
      auto conn = std::make_shared<Conn>(std::move(socket), ip_text(peer.address()));
      // The room seen before the accept may have gone since (an idle one took a request): the
      // newcomer then waits here, unread, as it would have in the backlog.
      std::shared_ptr<Conn> evict;
      while (!reg->stopping && l->acceptor.is_open() && !reg->admit(conn, evict)) co_await wait_woken();
      if (reg->stopping || !l->acceptor.is_open()) break;
      if (evict) {
        // Closed on its own strand, and only while it still waits for a head; one that has just
        // taken a request answers it and then closes.
        asio::post(evict->stream.get_executor(), [evict] {
          error_code ignored;
          if (evict->idle) evict->stream.socket().cancel(ignored);
        });
      }
      auto r = reg;
      asio::co_spawn(conn->stream.get_executor(), serve(conn, shared, reg, opts), [r, conn](std::exception_ptr) {
        {
          std::lock_guard lock(r->m);
          r->open.erase(conn);
          if (!conn->evicted) --(conn->signed_in ? r->signed_in : r->anonymous);
        }
        r->closed.notify_all();
        wake_listeners(r);
      });
    }
    error_code ignored;
    l->acceptor.close(ignored);
  }

  // Runs `job` on the strand and waits for it; the work guard keeps the threads running until stop.
  void on_strand(std::function<void()> job) {
    std::promise<void> done;
    auto f = done.get_future();
    asio::post(reg->strand, [&job, &done] {
      job();
      done.set_value();
    });
    f.wait();
  }
};

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebServer::~WebServer() { stop(); }

std::uint16_t WebServer::port() const { return impl_->port; }

Result<std::unique_ptr<WebServer>> WebServer::start(std::shared_ptr<WebShared> shared, WebServerOptions options) {
  std::vector<asio::ip::address> addresses = options.addresses;
  if (addresses.empty()) addresses.push_back(options.address);
  KST_TRY(WebBoundSet bound, web_bind_port_range(addresses, options.port_first, options.port_last));
  auto impl = std::make_unique<Impl>();
  impl->shared = shared;
  impl->opts = options;
  impl->port = bound.port;
  shared->port = bound.port;
  impl->reg = std::make_shared<Registry>(impl->io.get_executor(), options.slots, options.anonymous_slots);
  std::vector<std::shared_ptr<Listener>> made;
  for (std::size_t i = 0; i < bound.fds.size(); ++i) {
    auto l = impl->adopt(bound.fds[i], addresses[i]);
    if (!l) {
      for (std::size_t j = i + 1; j < bound.fds.size(); ++j) ::close(bound.fds[j]);
      return std::move(l).error();
    }
    made.push_back(std::move(*l));
  }
  impl->work.emplace(impl->io.get_executor());
  Impl* raw = impl.get();
  // Nothing runs yet, so the strand's state can be set from here.
  for (const auto& l : made) raw->spawn(l);
  for (unsigned i = 0; i < std::max(1u, options.blocking_threads); ++i) {
    raw->blocking->threads.emplace_back([raw] {
      pthread_setname_np(pthread_self(), "kestralon-web-bk");
      auto body = [raw] { raw->blocking->run(); };
      if (raw->opts.guard) {
        raw->opts.guard("kestralon-web-bk", body);
      } else {
        body();
      }
    });
  }
  shared->run_blocking = [pool = std::weak_ptr<BlockingPool>(raw->blocking)](std::function<void()> job) {
    if (auto p = pool.lock()) p->post(std::move(job));
  };
  const unsigned n = std::max(1u, options.io_threads);
  for (unsigned i = 0; i < n; ++i) {
    raw->threads.emplace_back([raw, i] {
      pthread_setname_np(pthread_self(), i == 0 ? "kestralon-web" : "kestralon-web-io");
      auto body = [raw] { raw->io.run(); };
      if (raw->opts.guard) {
        raw->opts.guard(i == 0 ? "kestralon-web" : "kestralon-web-io", body);
      } else {
        body();
      }
    });
  }
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

std::vector<std::string> WebServer::listening() {
  std::vector<std::string> out;
  if (!impl_ || impl_->stopped) return out;
  Impl& s = *impl_;
  s.on_strand([&s, &out] {
    for (const auto& [ip, l] : s.listeners) out.push_back(ip);
  });
  return out;
}

std::vector<std::string> WebServer::listen_on(const std::vector<boost::asio::ip::address>& addresses) {
  std::vector<std::string> problems;
  if (!impl_ || impl_->stopped) return problems;
  Impl& s = *impl_;
  std::set<std::string> wanted;
  for (const auto& a : addresses) wanted.insert(a.to_string());
  std::vector<std::string> have = listening();
  // Closed on the strand: its accept loop wakes, sees the acceptor closed and ends.
  s.on_strand([&s, &wanted] {
    for (auto it = s.listeners.begin(); it != s.listeners.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      error_code ignored;
      it->second->acceptor.close(ignored);
      it = s.listeners.erase(it);
    }
    s.reg->wake_all();
  });
  for (const auto& a : addresses) {
    if (std::find(have.begin(), have.end(), a.to_string()) != have.end()) continue;
    const auto bound = bind_one(a, s.port);
    if (bound.index() == 1) {
      problems.push_back(a.to_string() + ": " + std::strerror(std::get<1>(bound)));
      continue;
    }
    auto l = s.adopt(std::get<0>(bound), a);
    if (!l) {
      problems.push_back(a.to_string() + ": " + l.error().message());
      continue;
    }
    s.on_strand([&s, l = *l] { s.spawn(l); });
  }
  return problems;
}

bool WebServer::stop() {
  if (!impl_ || impl_->stopped) return true;
  impl_->stopped = true;
  Impl& s = *impl_;
  web_sessions_end_all(*s.shared->streams.lock(), "web access off");
  auto reg = s.reg;
  asio::post(reg->strand, [reg, &s] {
    reg->stopping = true;
    reg->wake_all();
    error_code ignored;
    for (const auto& [ip, l] : s.listeners) l->acceptor.cancel(ignored);
    // Connections waiting for a request head end now; one answering finishes its answer first.
    std::lock_guard lock(reg->m);
    for (const auto& conn : reg->open)
      asio::post(conn->stream.get_executor(), [conn] {
        error_code ignored_too;
        if (conn->idle.load()) conn->stream.socket().cancel(ignored_too);
      });
  });
  bool wound_down = false;
  {
    std::unique_lock l(s.running_m);
    wound_down = s.running_cv.wait_for(l, kWebDrainWait, [&s] { return s.running == 0; });
  }
  bool drained = false;
  {
    std::unique_lock l(reg->m);
    drained = reg->closed.wait_for(l, kWebDrainWait, [&reg] { return reg->open.empty(); });
  }
  s.work.reset();
  s.io.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  s.blocking->stop();
  s.shared->run_blocking = nullptr;
  return wound_down && drained;
}

}  // namespace kst::web
