/*
 * Keeps join requests and their open connections in a deque, oldest first, until the user answers
 * or they lapse. offer runs a request through the limits and parks it; notice and rows show what
 * waits; take and take_same_device hand a request with its connection to the caller, while dismiss
 * and prune close it. The mutex guards the deque, the browse flag is atomic and read without
 * needing it, and changes to the deque ring the bell.
 */
#include "desktop/pairing/pair_requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/mesh/peer_name.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

Result<kst::pairing::PairRequest> pair_request_of(ByteView payload) {
  KST_TRY(kst::pairing::PairRequest r, kst::pairing::pair_request_deserialize(payload));
  r.joiner_name = kst::mesh::peer_name_sanitize(r.joiner_name);
  return r;
}

namespace {

void pair_request_log(const std::string& line) { log_at(LogLevel::kInfo, "pair", line); }

// For pair_connection_open these two kinds mean a joiner that is quiet, not one that is lost.
bool would_block(const Error& err) {
  const CoreError* c = as_core_error(err);
  return c && c->code == CoreErrorCode::kIo && (c->io.kind == IoKind::kWouldBlock || c->io.kind == IoKind::kTimedOut);
}

}  // namespace

bool pair_connection_open(platform::TcpStream& connection) {
  // A peek: what a joiner already sent stays for the exchange that reads it.
  std::array<std::uint8_t, 1> byte{};
  auto peeked = connection.peek_some(byte);
  // A successful peek of zero bytes is the end of the stream. A socket that refuses the time-outs
  // counts as gone too.
  const bool open = peeked.ok() ? *peeked > 0 : would_block(peeked.error());
  return open && connection.set_timeouts(kParkedReadTimeout, std::chrono::seconds(5)).ok();
}

// Keeps one joiner from counting as two addresses in accepting_locked when its IPv4 address
// arrives in both forms. "::ffff:c0a8:105" has a further colon and no dot, so it stays as it is.
std::string ipv4_unmap(std::string_view ip) {
  constexpr std::string_view kMapped = "::ffff:";
  if (ip.size() > kMapped.size() && ip.substr(0, kMapped.size()) == kMapped &&
      ip.find(':', kMapped.size()) == std::string_view::npos && ip.find('.') != std::string_view::npos)
    return std::string(ip.substr(kMapped.size()));
  return std::string(ip);
}

PairRequestQueue::~PairRequestQueue() {
  std::lock_guard lock(m_);
  // Shut down explicitly, since another holder of the shared pointer could otherwise keep the
  // connection open.
  for (auto& r : parked_) r.connection->shutdown();
}

bool PairRequestQueue::accepting_locked(const std::string& ip) const {
  // Bounded per address, not for everyone: one parked request from a stranger must not turn every
  // real joiner away until it expires.
  const auto from_ip = static_cast<std::size_t>(
      std::count_if(parked_.begin(), parked_.end(), [&](const ParkedPairRequest& r) { return r.ip == ip; }));
  return from_ip < (browse_wanted_.load() ? kParkedPerAddressMax : 1);
}

bool PairRequestQueue::offer(kst::pairing::PairRequest request, std::shared_ptr<platform::TcpStream> connection,
                             kst::mesh::MeshState* mesh) {
  if (!connection) return false;
  auto peer = connection->peer_address();
  const std::string ip = peer.ok() ? ipv4_unmap(peer->ip) : std::string();
  // The rate check takes a parsed address, so a peer without one is closed here, before the
  // limits.
  const auto source = kst::mesh::parse_ip_address(ip);
  if (!source) {
    connection->shutdown();
    return false;
  }
  const std::string name = pair_device_name_clean(request.joiner_name);
  pair_request_log(fmt::format("pair: request from {} ({}) at {}", name,
                               request.joiner_mesh_id.empty() ? "-" : pair_device_name_clean(request.joiner_mesh_id),
                               ip));
  const auto refuse = [&](std::string_view line) {
    pair_request_log(std::string(line));
    connection->shutdown();
    return false;
  };
  if (mesh && !kst::mesh::pair_request_rate_check(*mesh, *source))
    return refuse(fmt::format("pair: request from {} refused: too many requests", ip));
  {
    std::lock_guard lock(m_);
    // Tested before the slot is taken, so a request turned away here does not occupy it.
    if (!accepting_locked(ip)) return refuse("pair: request refused: not accepting requests right now");
  }
  if (mesh && !kst::mesh::mesh_pair_slot_take(*mesh))
    return refuse("pair: request refused: already handling another request");
  // Declared only after the slot was taken, so the refusals above do not release a slot this call
  // does not hold; from here on every return gives it back.
  struct SlotRelease {
    kst::mesh::MeshState* mesh;
    ~SlotRelease() {
      if (mesh) kst::mesh::mesh_pair_slot_release(*mesh);
    }
  } release{mesh};
  {
    std::lock_guard lock(m_);
    // Another request of the same address may have been parked since the test above.
    if (!accepting_locked(ip)) return refuse("pair: request refused: not accepting requests right now");
    (void)connection->set_timeouts(kParkedReadTimeout, std::chrono::seconds(5));
    // A joiner that hung up holds no place: those go first, then the oldest beyond the bound.
    std::erase_if(parked_, [](ParkedPairRequest& r) {
      if (pair_connection_open(*r.connection)) return false;
      pair_request_log("pair: request from " + pair_device_name_clean(r.request.joiner_name) + " went stale; dropped");
      r.connection->shutdown();
      return true;
    });
    // Makes room before the push: with 4 parked, the front one goes, and the push brings the count
    // back to 4.
    while (parked_.size() >= kParkedRequestsMax) {
      parked_.front().connection->shutdown();
      pair_request_log("pair: too many pending requests; dropped the oldest, from " +
                       pair_device_name_clean(parked_.front().request.joiner_name));
      parked_.pop_front();
    }
    const auto wall = clock_.wall_ms();
    const std::string id = fmt::format("req-{}-{}", parked_.size(), wall > 0 ? wall : 0);
    if (!browse_wanted_.load()) pair_request_log("pair: request parked from " + name);
    // Appending keeps the deque oldest first, which notice, take_same_device and the drop above
    // rely on. The age counts from the monotonic clock, so setting the wall clock does not expire
    // a request.
    parked_.push_back({id, std::move(request), ip, clock_.monotonic(), std::move(connection)});
  }
  changes_.ring();
  return true;
}

std::optional<JoinRequestNotice> PairRequestQueue::notice(const PairMemberOf& member_of) {
  if (browse_wanted_.load()) return std::nullopt;
  const auto now = clock_.monotonic();
  std::optional<JoinRequestNotice> out;
  std::string fingerprint;
  {
    std::lock_guard lock(m_);
    // With requests 70 s and 20 s old, the first is passed over, though it may stay parked until
    // 180 s, and the second is shown.
    for (const auto& r : parked_)
      if (now - r.parked_at < kRequestNoticeAge) {
        out = JoinRequestNotice{r.id, pair_device_name_clean(r.request.joiner_name), std::nullopt};
        fingerprint = r.request.fingerprint;
        break;
      }
  }
  // Called after m_ is released: a callback that uses this queue would otherwise deadlock on the
  // mutex.
  if (out && member_of) out->member = member_of(fingerprint);
  return out;
}

void PairRequestQueue::dismiss(std::string_view id) {
  {
    std::lock_guard lock(m_);
    const auto it =
        std::find_if(parked_.begin(), parked_.end(), [&](const ParkedPairRequest& r) { return r.id == id; });
    if (it == parked_.end()) return;
    pair_request_log("pair: request refused by this device from " + pair_device_name_clean(it->request.joiner_name));
    it->connection->shutdown();
    parked_.erase(it);
  }
  changes_.ring();
}

// The connection is handed over open. prune, dismiss and the destructor no longer reach it, so
// ending it is up to the caller.
std::optional<ParkedPairRequest> PairRequestQueue::take(std::string_view id) {
  std::lock_guard lock(m_);
  const auto it = std::find_if(parked_.begin(), parked_.end(), [&](const ParkedPairRequest& r) { return r.id == id; });
  if (it == parked_.end()) return std::nullopt;
  ParkedPairRequest out = std::move(*it);
  parked_.erase(it);
  changes_.ring();
  return out;
}

std::optional<ParkedPairRequest> PairRequestQueue::take_same_device(std::string_view fingerprint, std::string_view ip) {
  std::lock_guard lock(m_);
  const auto it = std::find_if(parked_.begin(), parked_.end(), [&](const ParkedPairRequest& r) {
    // The address is compared as text, so the caller must pass it in the form ipv4_unmap gives.
    return r.request.fingerprint == fingerprint && r.ip == ip;
  });
  if (it == parked_.end()) return std::nullopt;
  ParkedPairRequest out = std::move(*it);
  parked_.erase(it);
  changes_.ring();
  return out;
}

void PairRequestQueue::prune() {
  const auto now = clock_.monotonic();
  std::lock_guard lock(m_);
  // The predicate closes each connection it drops. Age is tested first, so an expired request is
  // not peeked at.
  const auto dropped = std::erase_if(parked_, [&](ParkedPairRequest& r) {
    const std::string name = pair_device_name_clean(r.request.joiner_name);
    if (now - r.parked_at >= kParkedRequestLife) {
      pair_request_log("pair: request from " + name + " expired; dropped");
    } else if (!pair_connection_open(*r.connection)) {
      pair_request_log("pair: request from " + name + " went stale; dropped");
    } else {
      return false;
    }
    r.connection->shutdown();
    return true;
  });
  if (dropped > 0) changes_.ring();
}

// The rows are copies: a request may have left the queue by the time its row is acted on, so take
// can come back empty.
std::vector<NearbyJoiner> PairRequestQueue::rows() {
  std::lock_guard lock(m_);
  std::vector<NearbyJoiner> out;
  for (const auto& r : parked_) {
    NearbyJoiner row;
    row.hosts = {r.ip};
    row.name = r.request.joiner_name;
    row.pv = r.request.pv;
    row.source = JoinerSource::kAsked;
    row.request_id = r.id;
    row.fingerprint = r.request.fingerprint;
    out.push_back(std::move(row));
  }
  return out;
}

std::size_t PairRequestQueue::size() {
  std::lock_guard lock(m_);
  return parked_.size();
}

}  // namespace kst::desktop::pairing
