#pragma once
// The approver's lists while devices ask to pair: pruning the pending requests (too old, or their
// connection closed) and the rows the page shows for the devices waiting to join. The lists and
// their lock belong to the pairing side; these run while it holds that lock.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::general {

// A pending request's open connection, as the prune sees it.
class PairRequestConnection {
 public:
  virtual ~PairRequestConnection() = default;
  // Never waits for the network.
  virtual bool still_open() = 0;
};

struct PendingPairRequest {
  std::string name;                               // as the requesting device gave it
  std::chrono::steady_clock::time_point arrived;  // when the request came in
  std::unique_ptr<PairRequestConnection> connection;
};

inline constexpr std::chrono::seconds kPairRequestLifetime{180};

// The name a request is logged under: its first 40 characters after white space is trimmed from
// both ends, "New device" when nothing remains; made safe for a log line.
std::string pair_request_log_name(std::string_view name);

// Drops, in list order, each request 180 whole seconds old or more ("pair: request from <name>
// expired; dropped") and then each whose connection has closed ("pair: request from <name> went
// stale; dropped"); a dropped request's connection closes with it. The kept ones keep their order.
void lan_approve_candidates_retain(std::vector<PendingPairRequest>& requests,
                                   std::chrono::steady_clock::time_point now);

// One row per waiting device, in the order given.
std::vector<pairing::NearbyJoiner> lan_approve_rows_collect(const std::vector<pairing::NearbyJoiner>& waiting);

// Whether the peer of a connected TCP socket has not closed it: peeks at one byte without
// waiting; a byte waiting, nothing yet, a time-out or an interruption all count as open.
bool tcp_peer_still_open(int fd);

}  // namespace kst::desktop::general
