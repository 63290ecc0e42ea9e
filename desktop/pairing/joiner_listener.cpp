#include "desktop/pairing/joiner_listener.hpp"

#include <algorithm>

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

Result<JoinListening> JoinerListener::listen(kst::pairing::PairSelf self) {
  stop();
  offered_version_ = kst::pairing::pair_offered_version(self.mesh_id);
  self_ = std::move(self);
  KST_TRY(listener_, network_.listen_dual_stack(0));
  const std::uint16_t port = listener_->port();
  pair_log("pair[{}] joiner listener bound port={} offered_v={}", "listen", port, offered_version_);
  stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  auto started = launcher_.start({"pair-listen", 0}, [this, flag = stop_flag_] { accept_loop(flag); });
  if (!started.ok()) {
    listener_.reset();
    return std::move(started).error();
  }
  accept_thread_ = std::move(*started);
  return JoinListening{port, offered_version_};
}

void JoinerListener::accept_loop(std::shared_ptr<std::atomic<bool>> stop_flag) {
  while (!stop_flag->load()) {
    auto accepted = listener_->accept(kAcceptWait);
    if (!accepted.ok()) {
      if (stop_flag->load()) return;
      continue;
    }
    if (*accepted == nullptr) continue;
    std::shared_ptr<platform::TcpStream> conn = std::move(*accepted);
    if (workers_.load() >= kJoinWorkersMax) continue;  // dropping it closes the connection
    if (!conn->set_timeouts(kHelloTimeout, kHelloTimeout).ok()) continue;
    workers_.fetch_add(1);
    const Status s = worker_threads_.start("pair-join-conn", [this, conn] { worker(conn); });
    if (!s.ok()) workers_.fetch_sub(1);
  }
}

void JoinerListener::worker(std::shared_ptr<platform::TcpStream> conn) {
  const WorkerSlot slot{workers_};
  auto uuid = crypto::uuid_v4();
  if (!uuid.ok()) return;
  const auto session_id = std::make_optional(crypto::uuid_text(*uuid));
  const std::string label = text_first6(*session_id);
  {
    std::lock_guard lock(mutex_);
    reading_.insert(conn);
  }
  PairTcpStream stream(conn);
  auto hello = kst::pairing::pair_joiner_receive_hello(stream, label, offered_version_);
  std::unique_lock lock(mutex_);
  reading_.erase(conn);
  if (!hello.ok()) return;
  const auto now = clock_.monotonic();
  sweep_locked(now);
  if (invites_.size() >= kJoinInvitesMax) {
    lock.unlock();
    pair_log("pair[{}] joiner invite dropped reason=pending-cap cap={}", label, kJoinInvitesMax);
    return;
  }
  invites_.emplace(*session_id, Invite{conn, std::move(*hello), now, next_seq_++});
  lock.unlock();
  pair_log("pair[{}] joiner invite parked awaiting=code", label);
}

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
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<JoinPendingRow> out;
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

Result<kst::pairing::JoinerResult> JoinerListener::confirm(std::string_view session_id, std::string_view code) {
  const std::string label = text_first6(session_id);
  pair_log("pair[{}] joiner code submitted len={}", label, code.size());
  std::unique_lock lock(mutex_);
  auto found = invites_.find(std::string(session_id));
  if (found == invites_.end()) return core_error(CoreError::not_found("pairing session"));
  const auto now = clock_.monotonic();
  const auto age = now - found->second.arrived;
  if (age > kJoinInviteLifetime) {
    invites_.erase(found);
    lock.unlock();
    pair_log("pair[{}] joiner join refused category=PairingExpired", label);
    return core_error(CoreError::plain(CoreErrorCode::kPairingExpired));
  }
  Invite invite = std::move(found->second);
  invites_.erase(found);
  sweep_locked(now);
  lock.unlock();

  PairTcpStream stream(invite.conn);
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kJoinInviteLifetime - age);
  if (auto s = stream.set_timeouts(std::min<std::chrono::nanoseconds>(left, kFinishReadMax), kHelloTimeout); !s.ok())
    return std::move(s).error();
  auto joined = kst::pairing::pair_joiner_finish(stream, label, invite.hello, code, self_);
  if (!joined.ok()) {
    pair_log("pair[{}] joiner attempt failed category={}", label, pair_error_category(joined.error()));
    return joined;
  }
  stop();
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

void JoinerListener::drop_invites() {
  std::map<std::string, Invite> dropped;
  std::set<std::shared_ptr<platform::TcpStream>> reading;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(invites_);
    reading = reading_;
  }
  for (auto& [id, invite] : dropped) invite.conn->shutdown();
  for (const auto& conn : reading) conn->shutdown();  // a worker mid-hello ends now
}

void JoinerListener::stop() {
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
