/*
 * Dials a peer whose hosts may each resolve to several addresses. lan_pair_connect turns them into
 * one ordered candidate list and takes it in batches; race_batch dials a batch on parallel threads
 * that report into a shared RaceChannel. The first success ends the search, a failed batch leads
 * to the next, and the last batch's error is what the caller gets when none connects.
 */
#include "desktop/pairing/pair_connect.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/error/core_error.hpp"
#include "core/pairing/pair_log.hpp"

namespace kst::desktop::pairing {

using kst::pairing::pair_log;

namespace {

bool is_v6(const platform::TcpAddress& a) { return a.ip.find(':') != std::string::npos; }

std::string_view io_kind_of(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c && c->code == CoreErrorCode::kIo ? io_kind_name(c->io.kind) : std::string_view("Other");
}

Error no_answer_error() {
  return core_error(CoreError::from_io(io_failure(IoKind::kTimedOut, "no address for peer answered")));
}

using Connected = Result<std::unique_ptr<platform::TcpStream>>;

Connected connect_logged(const PairConnectEnv& env, const platform::TcpAddress& to, std::string_view label) {
  auto r = env.network.connect(to, env.connect_timeout);
  if (r.ok())
    pair_log("pair[{}] dial addr={} outcome=connected", label, platform::tcp_address_text(to));
  else
    pair_log("pair[{}] dial addr={} outcome=failed kind={}", label, platform::tcp_address_text(to),
             io_kind_of(r.error()));
  return r;
}

// What the racing threads of one batch hand back. A thread that answers after the winner was
// taken drops its connection here, which closes it.
struct RaceChannel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Connected> results;
  // Set under m once the caller stops listening; from then on a thread must not push, since nobody
  // would read the result.
  bool closed = false;
};

Connected race_batch(const PairConnectEnv& env, std::span<const platform::TcpAddress> batch, std::string_view label) {
  if (batch.size() == 1) return connect_logged(env, batch[0], label);
  // Shared ownership, because a slow dial can outlive this call and still needs the channel. The
  // env copied into each thread holds references, so the network must outlive those threads too.
  auto channel = std::make_shared<RaceChannel>();
  std::size_t started = 0;
  for (const auto& address : batch) {
    const Status s = env.threads.start("kst-pair-connect", [env, channel, address, label = std::string(label)] {
      auto r = connect_logged(env, address, label);
      std::lock_guard lock(channel->m);
      if (channel->closed) return;  // too late: dropping `r` closes it
      channel->results.push_back(std::move(r));
      channel->cv.notify_all();
    });
    if (s.ok()) ++started;
  }
  if (started == 0) {
    // No thread started: the addresses are dialled in turn on the calling thread, where batch_wait
    // does not apply and each dial has its own connect_timeout.
    Connected last = no_answer_error();
    for (const auto& address : batch) {
      last = connect_logged(env, address, label);
      if (last.ok()) return last;
    }
    return last;
  }
  // One deadline for the whole batch, not one per answer. By default it is 7 s against 6 s per
  // dial, so a dial that runs into its time-out can still report its own error.
  const auto deadline = std::chrono::steady_clock::now() + env.batch_wait;
  std::unique_lock lock(channel->m);
  std::size_t answered = 0;
  std::optional<Error> last;
  while (answered < started) {
    if (!channel->cv.wait_until(lock, deadline, [&] { return !channel->results.empty(); })) break;
    Connected r = std::move(channel->results.front());
    channel->results.pop_front();
    ++answered;
    if (r.ok()) {
      channel->closed = true;
      return r;
    }
    last = std::move(r).error();
  }
  channel->closed = true;
  channel->results.clear();
  // If two of four threads have failed when the deadline passes, the result is the time-out error,
  // not one of those failures; a dial's own error is returned only once every started thread has
  // answered.
  if (answered < started || !last) return no_answer_error();
  return *std::move(last);
}

}  // namespace

std::vector<platform::TcpAddress> pair_connect_candidates(const platform::NameResolver& resolver,
                                                          const std::vector<std::string>& hosts, std::uint16_t port) {
  std::vector<platform::TcpAddress> out;
  for (const auto& host : hosts) {
    auto resolved = resolver.resolve(host, port);
    if (!resolved.ok()) continue;
    for (auto& a : *resolved)
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
  }
  std::stable_partition(out.begin(), out.end(), [](const platform::TcpAddress& a) { return !is_v6(a); });
  return out;
}

Result<std::unique_ptr<platform::TcpStream>> lan_pair_connect(const PairConnectEnv& env,
                                                              const std::vector<std::string>& hosts, std::uint16_t port,
                                                              std::string_view label) {
  const auto candidates = pair_connect_candidates(env.resolver, hosts, port);
  pair_log("pair[{}] dial start candidates={} port={}", label, candidates.size(), port);
  if (candidates.empty()) return core_error(CoreError::from_io(io_failure(IoKind::kNotFound, "no address for peer")));
  std::optional<Error> last;
  // Nine candidates make batches of 4, 4 and 1; the last one is dialled without a thread.
  for (std::size_t i = 0; i < candidates.size(); i += kPairConnectBatch) {
    const std::size_t n = std::min(kPairConnectBatch, candidates.size() - i);
    auto r = race_batch(env, std::span(candidates).subspan(i, n), label);
    if (r.ok()) return r;
    last = std::move(r).error();
  }
  // last holds a value here: the list is not empty, so at least one batch ran and failed.
  pair_log("pair[{}] dial exhausted candidates={} kind={}", label, candidates.size(), io_kind_of(*last));
  return *std::move(last);
}

}  // namespace kst::desktop::pairing
