/*
 * Opens authenticated peer sessions, either trying addresses in turn or racing them on several
 * threads. Both ways run the same single attempt: connect, report the stream to the watch, set
 * time-outs, complete the hello. In a race the attempts share one state object under a mutex; the
 * first success shuts down the other open streams, while the calling thread waits for it or for
 * the last failure.
 */
#include "desktop/lan/lan_dial.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/error/core_error.hpp"

namespace kst::desktop::lan {

using namespace std::chrono_literals;

namespace {

// Once connected, the stream is reported open, and a failed hello reports it closed while it still
// exists. On success that duty passes to the DialedSession destructor.
Result<std::unique_ptr<DialedSession>> lan_dial_one(platform::TcpNetwork& network, const platform::TcpAddress& to,
                                                    const kst::lan::HandshakeContext& ctx,
                                                    std::optional<std::string_view> expected, DialWatch* watch) {
  KST_TRY(std::unique_ptr<platform::TcpStream> stream, network.connect(to, kDialConnectTimeout));
  if (watch) watch->opened(*stream);
  // The lambda gathers a time-out failure and a hello failure into one result, so neither returns
  // past the closed report.
  auto hello = [&]() -> Result<kst::lan::Handshake> {
    KST_TRY_STATUS(stream->set_timeouts(30s, 30s));
    return kst::lan::lan_hello_client(*stream, ctx, expected);
  }();
  if (!hello.ok()) {
    if (watch) watch->closed(*stream);
    return std::move(hello).error();
  }
  // Taken before the braces, whose initialisers run left to right: stream is already empty when
  // Session is built.
  platform::TcpStream& s = *stream;
  return std::unique_ptr<DialedSession>(new DialedSession{
      std::move(stream), kst::lan::Session(s, std::move(hello->peer), std::move(hello->keys)), to, watch});
}

}  // namespace

Result<std::unique_ptr<DialedSession>> lan_dial_session(platform::TcpNetwork& network,
                                                        std::span<const platform::TcpAddress> addresses,
                                                        const kst::lan::HandshakeContext& ctx,
                                                        std::optional<std::string_view> expected, DialWatch* watch) {
  if (addresses.empty()) return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
  std::optional<Error> last;
  for (const auto& a : addresses.first(std::min(addresses.size(), kDialAddressesMax))) {
    auto dialed = lan_dial_one(network, a, ctx, expected, watch);
    if (dialed.ok()) return dialed;
    last = std::move(dialed).error();
  }
  return std::move(*last);
}

namespace {

// The attempts of one parallel dial: the first success, the last failure, and the connections still
// open so that the losers can be shut down once there is a winner.
struct DialRace final : DialWatch {
  explicit DialRace(DialWatch* outer, std::size_t attempts) : outer(outer), pending(attempts) {}
  DialWatch* outer;
  std::mutex m;
  std::condition_variable cv;
  std::size_t pending;
  bool decided = false;
  std::unique_ptr<DialedSession> winner;
  std::optional<Error> last;
  std::set<platform::TcpStream*> open;

  void opened(platform::TcpStream& s) override {
    if (outer) outer->opened(s);
    std::lock_guard l(m);
    // A stream that connects after the decision missed the winner's sweep, so it is shut down on
    // arrival.
    if (decided) s.shutdown();
    open.insert(&s);
  }
  void closed(platform::TcpStream& s) override {
    {
      std::lock_guard l(m);
      open.erase(&s);
    }
    if (outer) outer->closed(s);
  }

  // One attempt's end. A success after the winner is closed here, outside the lock (its
  // destructor reports the close to this race).
  void finish(Result<std::unique_ptr<DialedSession>> r) {
    std::unique_ptr<DialedSession> late;
    {
      std::lock_guard l(m);
      if (r.ok() && !decided) {
        decided = true;
        winner = std::move(*r);
        // The winner leaves the set before the sweep, or its own stream would be shut down too.
        // With three streams open, one is erased and two are shut down.
        open.erase(winner->stream.get());
        winner->watch = outer;  // the caller's session reports to the caller's watch only
        for (platform::TcpStream* s : open) s->shutdown();
      } else if (r.ok()) {
        late = std::move(*r);
      } else {
        last = std::move(r).error();
      }
      --pending;
    }
    cv.notify_all();
  }
};

}  // namespace

Result<std::unique_ptr<DialedSession>> lan_dial_first(platform::TcpNetwork& network,
                                                      std::span<const platform::TcpAddress> addresses,
                                                      const kst::lan::HandshakeContext& ctx,
                                                      std::optional<std::string_view> expected, DialWatch* watch,
                                                      const DialSpawn& spawn) {
  const auto tried = addresses.first(std::min(addresses.size(), kDialAddressesMax));
  if (tried.size() < 2 || !spawn) return lan_dial_session(network, tried, ctx, expected, watch);
  auto race = std::make_shared<DialRace>(watch, tried.size());
  // Attempts can run on after this call returns, so they hold their own copies of the expected
  // text and the address.
  const std::optional<std::string> want = expected ? std::optional<std::string>(*expected) : std::nullopt;
  for (const auto& a : tried) {
    const bool started =
        spawn([race, &network, &ctx, a, want] { race->finish(lan_dial_one(network, a, ctx, want, race.get())); });
    // An attempt that never started is still counted off, or pending would stay above zero and the
    // wait could hang when the others fail.
    if (!started) race->finish(Error("no thread for a dial attempt"));
  }
  std::unique_lock l(race->m);
  race->cv.wait(l, [&] { return race->decided || race->pending == 0; });
  // Without a winner, pending reached zero through failures alone, so last holds an error.
  if (race->winner) return std::move(race->winner);
  return std::move(*race->last);
}

}  // namespace kst::desktop::lan
