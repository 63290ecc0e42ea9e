/*
 * Mints a pairing code and runs the accept session on its own thread while the caller waits for
 * the moment the code may be shown. The two sides meet in a shared ShowSignal: the session sets
 * shown through its hook and ended when it finishes, and the caller wakes on either or at the
 * window's end. A timeout does not stop the session, so the registry must outlive that thread.
 */
#include "desktop/pairing/pair_accept.hpp"

#include <condition_variable>
#include <mutex>

#include "core/error/core_error.hpp"
#include "desktop/pairing/pair_requests.hpp"

namespace kst::desktop::pairing {

namespace {
struct ShowSignal {
  std::mutex m;
  std::condition_variable cv;
  bool shown = false;
  bool ended = false;
};
}  // namespace

Result<AcceptStarted> pair_accept_start(PairThreads& threads, kst::pairing::PairingRegistry& registry,
                                        AcceptRequest accept) {
  KST_TRY(ApproverVault vault, accept.prepare());
  KST_TRY(kst::pairing::PairCodeCreated created, kst::pairing::lan_pair_code_create(registry));
  const auto window_end = std::chrono::steady_clock::now() + accept.show_window;
  // Shared ownership, because the session may still signal after this function has returned on a
  // timeout.
  auto signal = std::make_shared<ShowSignal>();
  const std::string code_id = created.id;
  const Status started = threads.start("pair-accept", [&registry, signal, code_id, vault = std::move(vault),
                                                       conn = accept.connection, request = std::move(accept.request),
                                                       finished = std::move(accept.finished)] {
    PairTcpStream stream(conn);
    const ShowCodeHook show = [&]() -> Status {
      if (!pair_connection_open(*conn))
        return core_error(CoreError::lan_protocol("that device closed the connection before its code could be shown"));
      std::lock_guard lock(signal->m);
      signal->shown = true;
      signal->cv.notify_all();
      return {};
    };
    auto result = lan_pair_accept_session(stream, registry, request, code_id, vault, show);
    stream.shutdown();
    {
      std::lock_guard lock(signal->m);
      signal->ended = true;
      signal->cv.notify_all();
    }
    if (finished) finished(std::move(result), vault);
  });
  if (!started.ok()) {
    // No session will run on this code, so it must not stay behind in the registry.
    kst::pairing::pair_code_retire(registry, code_id);
    return started.error();
  }
  AcceptStarted out{code_id, std::move(created.code), AcceptSeen::kTimedOut};
  std::unique_lock lock(signal->m);
  signal->cv.wait_until(lock, window_end, [&] { return signal->shown || signal->ended; });
  // A session that showed the code and ended before this thread woke has set both flags; testing
  // shown first makes that kShown.
  out.seen = signal->shown ? AcceptSeen::kShown : signal->ended ? AcceptSeen::kClosed : AcceptSeen::kTimedOut;
  return out;
}

}  // namespace kst::desktop::pairing
