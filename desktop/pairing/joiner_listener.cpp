/*
 * Accepts connections from devices inviting this joiner, reads each hello on a worker thread and
 * parks the connection as an invite until the user types its code or rejects it. A connection
 * moves from `reading_` to `invites_`, both guarded by `mutex_`, and confirm() takes it out to
 * finish the exchange. `life_` guards starting and stopping, and is taken before `mutex_` where
 * both are held. stop() ends the threads and shuts down what is still being read or parked; a
 * successful pairing calls it too.
 */
#include "desktop/pairing/joiner_listener.hpp"

#include <algorithm>

#include "core/base/accept_backoff.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pair_log.hpp"
#include "core/pairing/pairing_registry.hpp"
#include "core/pairing/pairing_version.hpp"
#include "desktop/pairing/pair_tcp_stream.hpp"

namespace kst::desktop::pairing {

using kst::pairing::pair_error_category;
using kst::pairing::pair_log;
using kst::pairing::text_first6;
using namespace std::chrono_literals;

namespace {
constexpr auto kAcceptWait = 100ms;
constexpr auto kHelloTimeout = 5s;
constexpr auto kFinishReadMax = 20s;

// Frees a worker slot however the worker ends.
struct WorkerSlot {
  std::atomic<std::size_t>& count;
  ~WorkerSlot() { count.fetch_sub(1); }
};
}  // namespace

JoinerListener::JoinerListener(platform::TcpNetwork& network, platform::ThreadLauncher& threads, const Clock& clock)
    : network_(network), launcher_(threads), clock_(clock), worker_threads_(threads) {}

JoinerListener::~JoinerListener() { stop(); }

// Starts afresh: a running listener and its invites are dropped first. `self_` is stored with the
// port really bound, which can differ from `preferred`.
Result<JoinListening> JoinerListener::listen(kst::pairing::PairSelf self, std::uint16_t preferred) {
  std::lock_guard life(life_);
  stop_locked();
  offered_version_ = kst::pairing::pair_offered_version(self.mesh_id);
  auto bound = network_.listen_dual_stack(preferred);  // 0: the system chooses
  // A preferred port that cannot be bound is not fatal: the system picks another, and the returned
  // JoinListening tells which.
  if (!bound.ok() && preferred != 0) bound = network_.listen_dual_stack(0);
  KST_TRY(listener_, std::move(bound));
  const std::uint16_t port = listener_->port();
  self.lan_port = port;
  self_ = std::move(self);
  pair_log("pair[{}] joiner listener bound port={} offered_v={}", "listen", port, offered_version_);
  stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  // The thread works on a plain reference to the listener, so stop_locked() joins it before
  // releasing `listener_`.
  auto started = launcher_.start({"pair-listen", 0}, [this, l = listener_.get(), flag = stop_flag_,
                                                      offered = offered_version_] { accept_loop(*l, flag, offered); });
  if (!started.ok()) {
    listener_.reset();
    return std::move(started).error();
  }
  accept_thread_ = std::move(*started);
  return JoinListening{port, offered_version_};
}

bool JoinerListener::listening() const {
  std::lock_guard life(life_);
  return accept_thread_ != nullptr;
}

// The short accept wait brings the loop round about every 100 ms even when nobody connects, which
// is how slow hellos get expired and the stop flag gets noticed.
void JoinerListener::accept_loop(platform::TcpListener& listener, std::shared_ptr<std::atomic<bool>> stop_flag,
                                 std::uint32_t offered) {
  AcceptBackoff backoff("pair[listen] joiner", "pair");
  while (!stop_flag->load()) {
    expire_reading();
    auto accepted = listener.accept(kAcceptWait);
    if (!accepted.ok()) {
      // A failure once the flag is up comes from the shutdown in stop_locked(), so it ends the
      // loop without a back-off.
      if (stop_flag->load()) return;
      listener.pause(backoff.failed(accepted.error().message()));
      continue;
    }
    if (*accepted == nullptr) continue;
    backoff.succeeded();
    std::shared_ptr<platform::TcpStream> conn = std::move(*accepted);
    auto remote = conn->peer_address();
    if (!remote.ok()) continue;
    if (workers_.load() >= kJoinWorkersMax) continue;  // dropping it closes the connection
    {
      std::lock_guard lock(mutex_);
      // This counts the hellos still being read from one address; worker() applies the same cap to
      // its parked invites.
      const auto from_source = std::count_if(reading_.begin(), reading_.end(),
                                             [&](const auto& kv) { return kv.second.source == remote->ip; });
      if (static_cast<std::size_t>(from_source) >= kJoinPerSourceMax) continue;
      reading_.emplace(conn, Reading{remote->ip, std::chrono::steady_clock::now()});
    }
    const auto forget = [&] {
      std::lock_guard lock(mutex_);
      reading_.erase(conn);
    };
    if (!conn->set_timeouts(kHelloTimeout, kHelloTimeout).ok()) {
      forget();
      continue;
    }
    // Counted before the start, because the worker's WorkerSlot takes one off when it ends,
    // possibly before start() returns. If no thread starts there is no slot, so the count is
    // undone below.
    workers_.fetch_add(1);
    const Status s = worker_threads_.start(
        "pair-join-conn", [this, conn, source = remote->ip, offered] { worker(conn, source, offered); });
    if (!s.ok()) {
      workers_.fetch_sub(1);
      forget();
    }
  }
}

// A connection still in its hello after the deadline is ended: its worker's read fails.
void JoinerListener::expire_reading() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // The entry stays in `reading_`; the worker erases it once its read has returned.
  for (const auto& [conn, r] : reading_)
    if (now - r.since >= kJoinHelloDeadline) conn->shutdown();
}

void JoinerListener::worker(std::shared_ptr<platform::TcpStream> conn, std::string source, std::uint32_t offered) {
  const WorkerSlot slot{workers_};
  const auto forget = [&] {
    std::lock_guard lock(mutex_);
    reading_.erase(conn);
  };
  auto uuid = crypto::uuid_v4();
  if (!uuid.ok()) {
    forget();
    return;
  }
  const auto session_id = std::make_optional(crypto::uuid_text(*uuid));
  const std::string label = text_first6(*session_id);
  PairTcpStream stream(conn);
  // Read without holding `mutex_`, since a slow peer can block here for seconds.
  auto hello = kst::pairing::pair_joiner_receive_hello(stream, label, offered);
  // Held from the erase to the emplace, so drop_invites() finds a connection that gets parked in
  // one of the two tables, never between them.
  std::unique_lock lock(mutex_);
  reading_.erase(conn);
  if (!hello.ok()) return;
  const auto now = clock_.monotonic();
  // Lapsed invites go first, so they do not count against the caps.
  sweep_locked(now);
  const auto from_source =
      std::count_if(invites_.begin(), invites_.end(), [&](const auto& kv) { return kv.second.source == source; });
  const bool full = invites_.size() >= kJoinInvitesMax;
  if (full || static_cast<std::size_t>(from_source) >= kJoinPerSourceMax) {
    lock.unlock();
    pair_log("pair[{}] joiner invite dropped reason={} cap={}", label, full ? "pending-cap" : "source-cap",
             full ? kJoinInvitesMax : kJoinPerSourceMax);
    return;
  }
  invites_.emplace(*session_id, Invite{conn, std::move(*hello), now, next_seq_++, std::move(source)});
  lock.unlock();
  pair_log("pair[{}] joiner invite parked awaiting=code", label);
}

// Call with `mutex_` held. An invite exactly as old as the lifetime stays, matching the test in
// confirm().
void JoinerListener::sweep_locked(std::chrono::steady_clock::time_point now) {
  std::erase_if(invites_, [&](const auto& kv) { return now - kv.second.arrived > kJoinInviteLifetime; });
}

std::vector<JoinPendingRow> JoinerListener::pending() {
  std::vector<std::pair<std::uint64_t, JoinPendingRow>> rows;
  {
    std::lock_guard lock(mutex_);
    sweep_locked(clock_.monotonic());
    for (const auto& [id, invite] : invites_) rows.push_back({invite.seq, {id, invite.hello.name_a}});
  }
  // Newest first: invites parked with seq 1, 2, 3 come out as 3, 2, 1. The map's own order is by
  // session id, which says nothing about arrival.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<JoinPendingRow> out;
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

// An invite is good for one try: it leaves the table before the exchange, so after a wrong code
// the same id is not found. Must not run on the accept thread or a worker, since success calls
// stop(), which joins them.
Result<kst::pairing::JoinerResult> JoinerListener::confirm(std::string_view session_id, std::string_view code) {
  const std::string label = text_first6(session_id);
  pair_log("pair[{}] joiner code submitted len={}", label, code.size());
  std::unique_lock lock(mutex_);
  auto found = invites_.find(std::string(session_id));
  if (found == invites_.end()) return core_error(CoreError::not_found("pairing session"));
  const auto now = clock_.monotonic();
  const auto age = now - found->second.arrived;
  // Tested before the sweep, so an invite that has just lapsed is reported as expired; once swept
  // it would be not found.
  if (age > kJoinInviteLifetime) {
    invites_.erase(found);
    lock.unlock();
    pair_log("pair[{}] joiner join refused category=PairingExpired", label);
    return core_error(CoreError::plain(CoreErrorCode::kPairingExpired));
  }
  Invite invite = std::move(found->second);
  invites_.erase(found);
  sweep_locked(now);
  // Released before `life_` is taken below: stop_locked() takes `mutex_` while `life_` is held,
  // and the opposite order could deadlock.
  lock.unlock();
  const kst::pairing::PairSelf self = [&] {
    std::lock_guard life(life_);
    return self_;
  }();

  PairTcpStream stream(invite.conn);
  // Reads wait for what is left of the lifetime, at most 20 s: with 7 s left the time-out is 7 s,
  // with 50 s left it is 20 s.
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kJoinInviteLifetime - age);
  if (auto s = stream.set_timeouts(std::min<std::chrono::nanoseconds>(left, kFinishReadMax), kHelloTimeout); !s.ok())
    return std::move(s).error();
  auto joined = kst::pairing::pair_joiner_finish(stream, label, invite.hello, code, self);
  if (!joined.ok()) {
    pair_log("pair[{}] joiner attempt failed category={}", label, pair_error_category(joined.error()));
    return joined;
  }
  // This invite has already left `invites_`, so stop() shuts down the others but not the
  // connection just used.
  stop();
  joined->peer_ip = pair_peer_ip(*invite.conn);
  pair_log("pair[{}] joiner paired listener=stopped", label);
  return joined;
}

void JoinerListener::reject(std::string_view session_id) {
  bool existed = false;
  {
    std::lock_guard lock(mutex_);
    existed = invites_.erase(std::string(session_id)) > 0;
  }
  if (existed) pair_log("pair[{}] joiner invite rejected by=user", text_first6(session_id));
}

// Connections are gathered under the lock and shut down after it. Those still reading are copied,
// not removed, because each worker erases its own entry.
void JoinerListener::drop_invites() {
  std::map<std::string, Invite> dropped;
  std::vector<std::shared_ptr<platform::TcpStream>> reading;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(invites_);
    for (const auto& [conn, r] : reading_) reading.push_back(conn);
  }
  for (auto& [id, invite] : dropped) invite.conn->shutdown();
  for (const auto& conn : reading) conn->shutdown();  // a worker mid-hello ends now
}

void JoinerListener::stop() {
  std::lock_guard life(life_);
  stop_locked();
}

// Call with `life_` held. The flag goes up before the listener shuts down, so the loop takes the
// failed accept as a stop. Joining the accept thread means no new worker can start, and the first
// drop makes blocked reads fail so that join_all() can return.
void JoinerListener::stop_locked() {
  if (stop_flag_) stop_flag_->store(true);
  if (listener_) listener_->shutdown();
  if (accept_thread_) accept_thread_->join();
  accept_thread_.reset();
  listener_.reset();
  drop_invites();
  worker_threads_.join_all();
  drop_invites();  // an invite a worker parked while it was being stopped
}

}  // namespace kst::desktop::pairing
