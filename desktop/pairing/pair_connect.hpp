#pragma once
// The approver's and the dialling joiner's connection race: every address of the peer, IPv4
// first, tried four at a time; the first connection that opens wins and later ones are closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/pairing/pair_threads.hpp"
#include "platform/name_resolver.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

inline constexpr std::size_t kPairConnectBatch = 4;

struct PairConnectEnv {
  platform::TcpNetwork& network;
  const platform::NameResolver& resolver;
  // Holds the race threads, so a slow loser is joined later, not by the winner.
  PairThreads& threads;
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(6);
  std::chrono::nanoseconds batch_wait = std::chrono::seconds(7);
};

// The addresses of `hosts` (IP texts or names; one that does not resolve is skipped), repeats
// dropped, every IPv4 address before every IPv6 one, each list's order kept.
std::vector<platform::TcpAddress> pair_connect_candidates(const platform::NameResolver& resolver,
                                                          const std::vector<std::string>& hosts, std::uint16_t port);

// Io NotFound "no address for peer" without candidates; otherwise the last failure, or Io
// TimedOut "no address for peer answered" for a batch where nobody answered in time.
Result<std::unique_ptr<platform::TcpStream>> lan_pair_connect(const PairConnectEnv& env,
                                                              const std::vector<std::string>& hosts, std::uint16_t port,
                                                              std::string_view label);

}  // namespace kst::desktop::pairing
