/*
 * Turns plain TCP connection attempts into the worded rows of the connection check.
 * network_health_blocking probes this computer's own port first, then gives each target a thread
 * that parses its addresses, probes them and words the outcome. The threads share the network and
 * the clock, but each writes only its own result slot, and the slots are read after the joins, so
 * no lock is taken here. The calling thread is blocked until the last probe has ended.
 */
#include "desktop/diagnostics/network_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error/core_error.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::desktop::diagnostics {

namespace {

// A time-out, or an error that is not a CoreError, gives false and so ends up as "not reached".
bool refused(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c && c->code == CoreErrorCode::kIo && c->io.kind == IoKind::kConnectionRefused;
}

constexpr std::string_view kPeerTitle = "Paired device connection";

}  // namespace

ProbeOutcome netcheck_tcp_probe(platform::TcpNetwork& network, const std::vector<platform::TcpAddress>& addresses,
                                const Clock& clock) {
  if (addresses.empty()) return ProbeOutcome::kNoAddress;
  const auto deadline = clock.monotonic() + kProbeDeadline;
  bool was_refused = false;
  const std::size_t n = std::min(addresses.size(), kProbeAddressesMost);
  for (std::size_t i = 0; i < n; ++i) {
    const auto now = clock.monotonic();
    // The deadline can cut in before the address limit: 8 attempts of 400 ms would take 3.2 s, so
    // after five that time out the 2 s are used up and the sixth is not tried.
    if (now >= deadline) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    // The last attempt gets only what is left: with 1.7 s gone it may take 300 ms, not 400.
    auto stream = network.connect(addresses[i], std::min<std::chrono::nanoseconds>(remaining, kProbeAttemptMost));
    if (stream.ok()) {
      (*stream)->shutdown();
      return ProbeOutcome::kConnected;
    }
    // A refusal does not end the loop, since a later address may still accept. One refusal
    // outweighs any number of time-outs in the result.
    if (refused(stream.error())) was_refused = true;
  }
  return was_refused ? ProbeOutcome::kRefused : ProbeOutcome::kNotReached;
}

std::vector<platform::TcpAddress> netcheck_target_addresses(const std::vector<std::string>& texts) {
  std::vector<kst::mesh::SocketAddress> parsed;
  for (const auto& t : texts)
    if (auto a = kst::mesh::parse_socket_address(t)) parsed.push_back(*a);
  // The order decides what gets tested, because the probe takes only the first 8: with 8 or more
  // IPv4 entries left, no IPv6 address is tried.
  std::stable_partition(parsed.begin(), parsed.end(), [](const auto& a) { return !a.ip.v6; });
  // Only neighbours are compared: A, A, B becomes A, B, but A, B, A stays as it is and the repeat
  // takes one of the probe's places.
  parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
  std::vector<platform::TcpAddress> out;
  for (const auto& a : parsed) out.push_back({kst::mesh::ip_address_text(a.ip), a.port});
  return out;
}

std::string peer_sync_status_text(std::string_view word, std::uint64_t waiting) {
  if (word == "waiting") return waiting == 1 ? "1 clip waiting" : fmt::format("{} clips waiting", waiting);
  if (word == "up_to_date") return "Up to date";
  if (word == "old_version") return "Older version, cannot confirm";
  // Any word not known above ends here too, and its waiting count is not shown.
  return "Waiting for first sync";
}

HealthCheck lan_peer_connection_check(std::string_view name,
                                      const std::optional<std::pair<std::string, std::uint64_t>>& status,
                                      ProbeOutcome outcome) {
  const std::string label = name.empty() ? std::string("Paired device") : std::string(name);
  // A refused or unreached device keeps this level; only the connected and no-address cases change
  // it.
  HealthStatus level = HealthStatus::kWarning;
  std::string text;
  std::string action;
  switch (outcome) {
    case ProbeOutcome::kConnected:
      // A missing status counts as nothing to report, so an open port alone gives OK. With
      // {"waiting", 3} the row stays a warning and its text names "3 clips waiting".
      if (!status || status->first == "up_to_date") {
        level = HealthStatus::kOk;
        text =
            "The sync port accepts connections. This confirms port reachability; it does not verify clipboard "
            "delivery.";
      } else {
        text = fmt::format(
            "The sync port accepts connections, but it has not confirmed saving every clip: {}. The connection may "
            "be failing after it opens.",
            peer_sync_status_text(status->first, status->second));
        action =
            "Choose Try syncing now. If clips are still waiting, check Diagnostics on both computers for "
            "authentication or sync errors.";
      }
      break;
    case ProbeOutcome::kRefused:
      text =
          "A tested address refused the connection, and none accepted it. Kestralon may be stopped, its port may "
          "have changed, or a firewall may be rejecting it.";
      action =
          "Open Kestralon on that computer, then check again. Check that its firewall allows Kestralon on the "
          "active network.";
      break;
    case ProbeOutcome::kNotReached:
      text =
          "None of the tested sync addresses accepted a connection. A firewall, VPN, network isolation, stale "
          "address, or sleeping computer can cause this.";
      action =
          "Open Kestralon on that computer and confirm both devices use the same network. Allow Kestralon through "
          "its firewall on the active network, then check again.";
      break;
    case ProbeOutcome::kNoAddress:
      level = HealthStatus::kInfo;
      text = "No sync address is available to test. This does not prove a firewall is blocking it.";
      action =
          "Open Kestralon on that computer on the same network. If it is still missing, check VPN or network "
          "settings that block device discovery.";
      break;
  }
  return {level, std::string(kPeerTitle), label + ": " + text, action};
}

HealthCheck netcheck_fallback_row() {
  return {HealthStatus::kProblem, std::string(kPeerTitle), "This connection check could not finish.", "Check again."};
}

std::vector<HealthCheck> network_health_blocking(platform::TcpNetwork& network, platform::ThreadLauncher& threads,
                                                 const std::vector<NetcheckTarget>& targets, std::uint16_t port,
                                                 const Clock& clock) {
  std::vector<HealthCheck> rows;
  // One accepting address is enough, so a listener bound to just one IP family still passes.
  const std::vector<platform::TcpAddress> self{{"127.0.0.1", port}, {"::1", port}};
  constexpr std::string_view kSelfTitle = "This computer's sync port";
  if (netcheck_tcp_probe(network, self, clock) == ProbeOutcome::kConnected) {
    rows.push_back({HealthStatus::kOk, std::string(kSelfTitle),
                    fmt::format("Kestralon is listening on TCP port {}. This local test cannot prove that your "
                                "firewall allows other computers in.",
                                port),
                    ""});
  } else {
    rows.push_back({HealthStatus::kProblem, std::string(kSelfTitle),
                    fmt::format("Kestralon's TCP port {} did not accept a local connection.", port),
                    "Restart Kestralon, then check again."});
  }
  // Every device at once; each check ends within its probe's deadline, and all are joined here. A
  // device whose thread could not start, or whose check failed, gets the fallback row.
  std::vector<std::optional<HealthCheck>> found(targets.size());
  std::vector<std::unique_ptr<platform::ThreadHandle>> running;
  // With the room reserved, push_back below cannot fail on an allocation while started threads
  // still hold references into `found`.
  running.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // `t` and `slot` are bound to this round's elements when the lambda is made, as `i` moves on
    // while the thread runs. `targets` and `found` must keep their size until the joins, or these
    // references would dangle.
    auto started = threads.start({"netcheck", 0}, [&network, &clock, &t = targets[i], &slot = found[i]] {
      try {
        slot = lan_peer_connection_check(t.name, t.sync_status,
                                         netcheck_tcp_probe(network, netcheck_target_addresses(t.addresses), clock));
      } catch (...) {
        slot.reset();
      }
    });
    if (started.ok()) running.push_back(std::move(started).value());
  }
  // Must come before `found` is read: until its join, a thread may still be writing its slot.
  for (auto& t : running) t->join();
  // Rows follow the order of the targets, not the order in which the checks finished.
  for (auto& row : found) rows.push_back(row ? std::move(*row) : netcheck_fallback_row());
  return rows;
}

}  // namespace kst::desktop::diagnostics
