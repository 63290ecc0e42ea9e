/*
 * Dials another device, carries the pairing exchange to its end on a worker thread and hands the
 * outcome back. The worker and the session's callers meet in Shared: the connection, the typed
 * code, the cancel flag and the outcome pass through it under one mutex, and one condition
 * variable announces changes. The exchange itself knows nothing of the session and reaches it
 * through two callbacks, one that receives the new connection and one that blocks until there is a
 * code.
 */
#include "desktop/pairing/joiner_dial.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pair_log.hpp"
#include "core/pairing/pairing_registry.hpp"
#include "core/pairing/pairing_version.hpp"
#include "desktop/pairing/pair_tcp_stream.hpp"

namespace kst::desktop::pairing {

using kst::pairing::pair_error_category;
using kst::pairing::pair_log;
using namespace std::chrono_literals;

namespace {
constexpr auto kDialReplyWait = 180s;
constexpr auto kDialWriteTimeout = 5s;
constexpr auto kDialFinishRead = 20s;
}  // namespace

// Owned jointly by the session and its thread. `m` guards the fields, and a change that a wait
// depends on is followed by a notify on `cv`.
struct DialSession::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> code;
  std::optional<Result<kst::pairing::JoinerResult>> outcome;
  std::shared_ptr<platform::TcpStream> connection;  // the cancel slot
  bool cancelled = false;
  bool reached = false;  // a connection to the other device was made
  bool ended = false;
};

// `connected` runs once, before the first frame, so that the caller can cut a blocked read from
// another thread. `typed_code` blocks this thread, and an empty answer from it ends the attempt.
Result<kst::pairing::JoinerResult> lan_pair_dial_vault(
    const PairConnectEnv& env, const DialRequest& request,
    const std::function<void(std::shared_ptr<platform::TcpStream>)>& connected,
    const std::function<std::optional<std::string>(std::chrono::nanoseconds)>& typed_code) {
  KST_TRY(const std::string label, kst::pairing::pairing_attempt_id_new());
  pair_log("pair[{}] joiner attempt start dir=outbound hosts={} port={} pv={}", label, request.hosts.size(),
           request.port, request.request.pv);
  KST_TRY(auto tcp, lan_pair_connect(env, request.hosts, request.port, label));
  std::shared_ptr<platform::TcpStream> shared_tcp(std::move(tcp));
  connected(shared_tcp);
  PairTcpStream stream(shared_tcp);
  const auto close = [&] { stream.shutdown(); };
  // Closes the connection on each return from here on, success included. It is declared after
  // `stream`, so it is destroyed first and its shutdown still has a stream to work on.
  struct Closer {
    const std::function<void()> f;
    ~Closer() { f(); }
  } closer{close};
  // The reply waits for a person at the other device, hence 180 s for a read; a write gets 5 s.
  KST_TRY_STATUS(stream.set_timeouts(kDialReplyWait, kDialWriteTimeout));
  // The exchange binds the request as it is written here: the approver must have read the same.
  kst::pairing::PairSelf self = request.self;
  self.request = kst::pairing::pair_request_digest(as_bytes(kst::pairing::pair_request_serialize(request.request)));
  if (auto s = kst::pairing::pair_write_request_frame(stream, request.request); !s.ok()) {
    pair_log("pair[{}] joiner request not sent category={}", label, pair_error_category(s.error()));
    return std::move(s).error();
  }
  auto reply = kst::pairing::pair_read_request_reply(stream);
  if (!reply.ok()) {
    pair_log("pair[{}] joiner request unanswered category={}", label, pair_error_category(reply.error()));
    return std::move(reply).error();
  }
  if (!reply->accepted) {
    pair_log("pair[{}] joiner request refused by=peer", label);
    return core_error(CoreError::lan_protocol("the other device refused the pairing request"));
  }
  KST_TRY(const auto hello,
          kst::pairing::pair_joiner_receive_hello(stream, label, kst::pairing::pair_offered_version(self.mesh_id)));
  // Nothing is read from the socket during this wait, so `code_wait` limits it and not the read
  // time-out.
  const auto code = typed_code(request.code_wait);
  if (!code) {
    pair_log("pair[{}] joiner code not typed category=LanProtocol waited_s={}", label,
             std::chrono::duration_cast<std::chrono::seconds>(request.code_wait).count());
    return core_error(CoreError::lan_protocol("timed out waiting for the pairing code to be typed"));
  }
  pair_log("pair[{}] joiner code submitted len={}", label, code->size());
  // The person's part is over on this side, so the read time-out drops from 180 s to 20 s.
  KST_TRY_STATUS(stream.set_timeouts(kDialFinishRead, kDialWriteTimeout));
  auto joined = kst::pairing::pair_joiner_finish(stream, label, hello, *code, self);
  if (!joined.ok()) {
    pair_log("pair[{}] joiner attempt failed category={}", label, pair_error_category(joined.error()));
    return joined;
  }
  joined->peer_ip = pair_peer_ip(*shared_tcp);
  pair_log("pair[{}] joiner paired", label);
  return joined;
}

// `no_code` is tested before the error because a missing code arrives as a LanProtocol error,
// which the last test would call refused. A cancel during the code wait sets `no_code` too, and so
// reads as timed out.
DialEnd dial_end_of(const Result<kst::pairing::JoinerResult>& outcome, bool no_code) {
  if (outcome.ok()) return DialEnd::kAccepted;
  if (no_code) return DialEnd::kTimedOut;
  const CoreError* core = as_core_error(outcome.error());
  const bool timed_out = core && core->code == CoreErrorCode::kIo &&
                         (core->io.kind == IoKind::kTimedOut || core->io.kind == IoKind::kWouldBlock);
  return timed_out ? DialEnd::kTimedOut : DialEnd::kRefused;
}

std::string dial_outcome_line(DialEnd end, const Result<kst::pairing::JoinerResult>& outcome, std::string_view label) {
  const std::string who = log_outside(label);
  const std::string error = outcome.ok() ? std::string() : outcome.error().to_string();
  switch (end) {
    case DialEnd::kAccepted:
      return "pair: request accepted by " + who;
    case DialEnd::kTimedOut:
      return "pair: request timed out for " + who + ": " + error;
    case DialEnd::kRefused:
      break;
  }
  return "pair: request refused by " + who + ": " + error;
}

Result<std::unique_ptr<DialSession>> DialSession::start(PairConnectEnv env, platform::ThreadLauncher& threads,
                                                        DialRequest request) {
  auto shared = std::make_shared<Shared>();
  std::unique_ptr<DialSession> session(new DialSession(shared));
  // The body holds its own copies of what it needs, since start() returns while it runs.
  auto body = [env, shared, request = std::move(request)] {
    const auto connected = [&](std::shared_ptr<platform::TcpStream> tcp) {
      std::lock_guard lock(shared->m);
      // cancel() may have come during the connect, when there was no connection to shut down; it
      // takes effect here instead.
      if (shared->cancelled) tcp->shutdown();
      shared->connection = std::move(tcp);
      shared->reached = true;
      shared->cv.notify_all();
    };
    // The dial fails as "timed out waiting for the pairing code" when the wait ends without one.
    bool no_code = false;
    const auto typed = [&](std::chrono::nanoseconds wait) -> std::optional<std::string> {
      std::unique_lock lock(shared->m);
      // A code submitted before the wait began satisfies the predicate at once. A cancel wins over
      // a code that is also there.
      shared->cv.wait_for(lock, wait, [&] { return shared->code.has_value() || shared->cancelled; });
      no_code = shared->cancelled || !shared->code;
      if (no_code) return std::nullopt;
      return std::exchange(shared->code, std::nullopt);
    };
    auto outcome = lan_pair_dial_vault(env, request, connected, typed);
    // Written before the outcome is published, so a caller that holds the outcome can rely on the
    // line having been logged.
    log_at(LogLevel::kInfo, "pair", dial_outcome_line(dial_end_of(outcome, no_code), outcome, request.label));
    std::lock_guard lock(shared->m);
    if (shared->connection) shared->connection->shutdown();
    shared->connection.reset();
    // `outcome` and `ended` are set under one lock, so no waiter sees the first without the
    // second.
    shared->outcome = std::move(outcome);
    shared->ended = true;
    shared->cv.notify_all();
  };
  // If the thread cannot start, the session is destroyed on return, and its destructor finds no
  // thread to join.
  KST_TRY(session->thread_, threads.start({"pair-dial", 0}, std::move(body)));
  return session;
}

// The cancel must come first: it wakes the code wait and breaks a blocked read, whereas a bare
// join could last as long as those waits, 180 s each by default.
DialSession::~DialSession() {
  cancel();
  if (thread_) thread_->join();
}

void DialSession::cancel() {
  std::lock_guard lock(shared_->m);
  shared_->cancelled = true;
  if (shared_->connection) shared_->connection->shutdown();
  shared_->cv.notify_all();
}

// `reached` stays set after the dial ends, so a connection that was made and then lost still gives
// true. If `wait` passes with neither flag set, `!ended` makes the result true.
bool DialSession::wait_connected(std::chrono::nanoseconds wait) {
  std::unique_lock lock(shared_->m);
  shared_->cv.wait_for(lock, wait, [&] { return shared_->reached || shared_->ended; });
  return shared_->reached || !shared_->ended;
}

bool DialSession::submit_code(std::string code) {
  std::lock_guard lock(shared_->m);
  if (shared_->ended || shared_->cancelled) return false;
  // A second code handed in before the thread took the first replaces it.
  shared_->code = std::move(code);
  shared_->cv.notify_all();
  return true;
}

// The outcome is moved out and handed over once; a later call waits out `wait` and returns
// nothing.
std::optional<Result<kst::pairing::JoinerResult>> DialSession::wait_outcome(std::chrono::nanoseconds wait) {
  std::unique_lock lock(shared_->m);
  shared_->cv.wait_for(lock, wait, [&] { return shared_->outcome.has_value(); });
  if (!shared_->outcome) return std::nullopt;
  return std::exchange(shared_->outcome, std::nullopt);
}

}  // namespace kst::desktop::pairing
