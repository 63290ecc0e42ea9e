/*
 * Opens a transport through a helper host: it gets a ticket, resolves the host, registers from a
 * new socket until the helper reports the peer's address, probes that address and starts QUIC.
 * Each step needs the result of the one before, and the first failure ends the rung with its
 * error. The connector class holds the arguments until the ladder reaches this rung.
 */
#include "core/quic/helper.hpp"

#include <algorithm>
#include <array>

#include "core/error/core_error.hpp"
#include "core/quic/punch.hpp"

namespace kst::quic {
namespace {

// The probes towards the reflected address are the punch rung's, whatever the registration pace.
constexpr std::uint32_t kProbeRounds = 10;
constexpr std::chrono::milliseconds kProbeInterval{200};

Error helper_error(std::string text) { return core_error(CoreError::transport(std::move(text))); }

}  // namespace

Result<UdpAddress> helper_await_reflection(const HelperConnector& c, DatagramSocket& socket, const UdpAddress& helper,
                                           ByteView registration) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + c.reflection_wait;
  std::uint32_t sends_left = c.registration_sends;
  auto next_send = Clock::now();
  // The longest valid reflection is 25 bytes; the spare room lets a longer datagram show a size
  // that the parser refuses.
  std::array<std::uint8_t, 64> buf{};
  // The stop cuts the socket's wait short.
  const StopWake wake(c.stop, [&socket] { socket.wake(); });
  // The deadline is tested at the end, so even a zero `reflection_wait` gets one round.
  do {
    if (stop_requested(c.stop)) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
    const auto now = Clock::now();
    if (now >= next_send && sends_left > 0) {
      (void)socket.send_to(helper, registration);
      --sends_left;
      // Paced from the actual send, so a late round causes no burst. With the defaults the eight
      // sends leave over about 3.5 s and the rest of the 8 s only listens.
      next_send = now + c.registration_interval;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (sends_left > 0)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_send - Clock::now()));
    // Either difference can be zero or negative by now, so the wait is raised to 1 ms.
    wait = std::max(wait, std::chrono::milliseconds(1));
    KST_TRY(const auto got, socket.receive(buf, wait));
    if (!got || !(got->from == helper)) continue;
    if (auto peer = helper_reflection_parse(ByteView(buf.data(), got->size))) return *peer;
  } while (Clock::now() < deadline);
  return helper_error("helper: no peer reflection before timeout");
}

Result<std::unique_ptr<ChunkTransport>> filesend_helper(const HelperConnector& c, HelperSignals& signals,
                                                        RouteNetwork& net) {
  KST_TRY(const std::optional<HelperTicket> ticket, signals.helper_ticket(c.transfer_id));
  if (!ticket) return helper_error("helper: not available");
  KST_TRY(const std::optional<UdpAddress> helper, net.resolve(ticket->host, ticket->port));
  if (!helper) return helper_error("helper: host did not resolve");
  // The helper reports the address this socket is seen at, so the probes and QUIC have to use it
  // too; another socket could get a different NAT mapping.
  KST_TRY(auto socket, net.bind_any());
  KST_TRY(const Bytes registration, helper_datagram_build(ticket->role, ticket->ticket, c.transfer_id));
  KST_TRY(const UdpAddress peer, helper_await_reflection(c, *socket, *helper, registration));
  KST_TRY_STATUS(punch_send_rounds(*socket, {peer}, kProbeRounds, kProbeInterval, c.stop));
  const QuicRole role = ticket->role == HelperRole::kInitiator ? QuicRole::kConnect : QuicRole::kAccept;
  return quic_on_probed_socket(std::move(socket), role, peer, crypto::key_view(c.own_secret), c.peer_public, c.quic);
}

namespace {

class HelperRungConnector final : public RungConnector {
 public:
  HelperRungConnector(HelperConnector c, HelperSignals& signals, RouteNetwork& net)
      : c_(std::move(c)), signals_(signals), net_(net) {}
  TransportRung rung() const override { return TransportRung::kHelper; }
  Result<std::unique_ptr<ChunkTransport>> connect() override { return filesend_helper(c_, signals_, net_); }

 private:
  HelperConnector c_;
  HelperSignals& signals_;
  RouteNetwork& net_;
};

}  // namespace

std::unique_ptr<RungConnector> helper_rung_connector(HelperConnector c, HelperSignals& signals, RouteNetwork& net) {
  return std::make_unique<HelperRungConnector>(std::move(c), signals, net);
}

}  // namespace kst::quic
