#pragma once
// The connection checks of the troubleshooting panel: does this computer's LAN sync port accept a
// connection, and can each paired device's sync port be reached? A check opens plain TCP
// connections and closes them at once (no data, no handshake), so it proves reachability of the
// port, not that clips are delivered. Every device is probed on a thread of its own, so the whole
// check takes about as long as the slowest device: at most about 2 s.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::diagnostics {

enum class ProbeOutcome : std::uint8_t {
  kConnected,   // one address accepted a connection
  kRefused,     // none accepted, at least one refused it
  kNotReached,  // none accepted or refused: time-outs, unreachable, or the time ran out
  kNoAddress,   // nothing to try
};

inline constexpr std::chrono::milliseconds kProbeDeadline{2000};
inline constexpr std::chrono::milliseconds kProbeAttemptMost{400};
inline constexpr std::size_t kProbeAddressesMost = 8;

// A paired device to check: its name (may be empty), its address texts ("a.b.c.d:port",
// "[v6]:port"; others are skipped), and its delivery word and waiting count when known.
struct NetcheckTarget {
  std::string name;
  std::vector<std::string> addresses;
  std::optional<std::pair<std::string, std::uint64_t>> sync_status;
};

// The first 8 addresses in order, each for at most 400 ms, within 2 s in all.
ProbeOutcome netcheck_tcp_probe(platform::TcpNetwork& network, const std::vector<platform::TcpAddress>& addresses,
                                const Clock& clock);

// The target's address texts that parse, IPv4 before IPv6 (otherwise in order), consecutive
// duplicates dropped.
std::vector<platform::TcpAddress> netcheck_target_addresses(const std::vector<std::string>& texts);

// "1 clip waiting", "<n> clips waiting", "Up to date", "Older version, cannot confirm", else
// "Waiting for first sync".
std::string peer_sync_status_text(std::string_view word, std::uint64_t waiting);

// The row of one paired device for the probe's outcome.
HealthCheck lan_peer_connection_check(std::string_view name,
                                      const std::optional<std::pair<std::string, std::uint64_t>>& status,
                                      ProbeOutcome outcome);
// The row of a device whose check could not finish.
HealthCheck netcheck_fallback_row();

// The row of this computer's sync port (probed on both loopback addresses), then one row per
// target in order, the targets probed in parallel. Never fails.
std::vector<HealthCheck> network_health_blocking(platform::TcpNetwork& network, platform::ThreadLauncher& threads,
                                                 const std::vector<NetcheckTarget>& targets, std::uint16_t port,
                                                 const Clock& clock);

}  // namespace kst::desktop::diagnostics
