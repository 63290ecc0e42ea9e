#pragma once
// Join requests that reached this device on its LAN port and wait, with their connection held
// open, for this device's user: shown as "asked" rows and as the request notice, then accepted
// (a code is shown and the exchange runs on that connection) or refused (the connection closes).
// At most 4 wait; a request leaves after 180 s or when its joiner hangs up. One address may have
// one request waiting (two while the add-a-device screen is open). The mesh that heard the request
// limits it first: six a minute from one address, and one handed over at a time.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "desktop/pairing/pairing_payloads.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

inline constexpr std::size_t kParkedRequestsMax = 4;
inline constexpr std::chrono::seconds kParkedRequestLife{180};
inline constexpr std::chrono::seconds kRequestNoticeAge{60};
inline constexpr std::size_t kParkedPerAddressMax = 2;
// How long the joiner's connection may sit idle while its request waits (beyond the 180 s life).
inline constexpr std::chrono::seconds kParkedReadTimeout{210};

// The request of a pairing request's first frame, with `joiner_name` cleaned.
Result<kst::pairing::PairRequest> pair_request_of(ByteView payload);

struct ParkedPairRequest {
  std::string id;
  kst::pairing::PairRequest request;  // the joiner's name as sent
  std::string ip;                     // the joiner's address, IPv4 without its IPv6 mapping
  std::chrono::steady_clock::time_point parked_at;
  std::shared_ptr<platform::TcpStream> connection;
};

// The name of the member of this device's vault whose key has `fingerprint`, none when no member has.
using PairMemberOf = std::function<std::optional<std::string>(std::string_view fingerprint)>;

// Whether the joiner is still there: nothing waiting to be read, or bytes it sent already (looked
// at, never taken: they are the exchange's), mean open; an end of stream or an error mean gone.
bool pair_connection_open(platform::TcpStream& connection);

// "::ffff:192.168.1.5" as "192.168.1.5"; any other address unchanged.
std::string ipv4_unmap(std::string_view ip);

class PairRequestQueue {
 public:
  explicit PairRequestQueue(const Clock& clock) : clock_(clock) {}
  PairRequestQueue(const PairRequestQueue&) = delete;
  PairRequestQueue& operator=(const PairRequestQueue&) = delete;
  ~PairRequestQueue();

  // A request from the LAN listener with its connection: parked (true), or refused and closed (each
  // refusal logged). In order: the request limit of the `mesh` it came through, whether this device
  // takes it (unless its address already has one waiting, two while the add-a-device screen lists
  // them), and the mesh's single pairing slot, held while the request is taken in and let go once
  // it is parked. Without a mesh only the second applies.
  bool offer(kst::pairing::PairRequest request, std::shared_ptr<platform::TcpStream> connection,
             kst::mesh::MeshState* mesh = nullptr);

  // Set while the add-a-device screen lists the waiting devices itself.
  void set_browse_wanted(bool wanted) {
    browse_wanted_.store(wanted);
    changes_.ring();
  }
  // Every parked request, every one that leaves (dismissed, taken or dropped) and every change of
  // the browse wanted also rings `bell` (the watch sleeps on it while it has nothing to look after).
  void pass_changes_to(std::weak_ptr<ChangeBell> bell) { changes_.pass_on_to(std::move(bell)); }
  bool browse_wanted() const { return browse_wanted_.load(); }

  // The oldest request younger than 60 s, unless the add-a-device screen is open; it stays parked.
  // `member_of` names the member the request's fingerprint is of, if any.
  std::optional<JoinRequestNotice> notice(const PairMemberOf& member_of = {});
  // Closes the request's connection without an answer; an unknown id does nothing.
  void dismiss(std::string_view id);
  std::optional<ParkedPairRequest> take(std::string_view id);
  // The oldest request of the same device (fingerprint and address; any port) that asked again.
  std::optional<ParkedPairRequest> take_same_device(std::string_view fingerprint, std::string_view ip);
  // Drops requests 180 s old or whose joiner hung up.
  void prune();
  // One "asked" row per waiting request, oldest first.
  std::vector<NearbyJoiner> rows();
  std::size_t size();

 private:
  // Under m_: whether a request from `ip` may wait now.
  bool accepting_locked(const std::string& ip) const;

  const Clock& clock_;
  std::atomic<bool> browse_wanted_{false};
  ChangeBell changes_;
  std::mutex m_;
  std::deque<ParkedPairRequest> parked_;
};

}  // namespace kst::desktop::pairing
