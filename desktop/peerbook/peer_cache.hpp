#pragma once
// The running program's one copy of the peer book and the one writer of peers.json: each mesh start
// cuts it to the members, the LAN threads record the addresses that worked, the sightings and the
// failures into it, and it writes the file back — at once for a new address, a removal or a cut,
// at most once a minute for repeated successes and sightings. One lock covers the book and its
// file writes, so two writes never interleave; the file is small. The book is read from disk on
// first use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/peerbook/peer_book.hpp"

namespace kst::desktop::peerbook {

// Repeated successes and sightings are written at most this often.
inline constexpr std::chrono::seconds kPeerBookWriteDebounce{60};

class PeerCache {
 public:
  // `file` is peers.json (none: nothing is read or written). The clock must outlive the cache.
  PeerCache(std::optional<std::filesystem::path> file, const Clock& clock);
  PeerCache(const PeerCache&) = delete;
  PeerCache& operator=(const PeerCache&) = delete;

  // A mesh start: the book cut to the current members `ids`, its stale addresses dropped, written
  // when that changed anything (a failure is logged and ignored), and turned into the dial list
  // that seeds the LAN dialer.
  std::vector<PeerDialSeed> engine_start(const std::set<std::string, std::less<>>& ids);
  // A completed dial to a trusted peer through `addr`. An unusable address changes nothing.
  void record_success(std::string_view id, std::string_view name, const kst::mesh::SocketAddress& addr,
                      AddressSource source);
  // A known peer seen now (multicast DNS, an incoming session, a manual probe).
  void touch(std::string_view id);
  // `addr` answered as another device.
  void forget_address(std::string_view id, const kst::mesh::SocketAddress& addr);
  // Untrusted, or removed from the mesh.
  void remove(std::string_view id);
  // Empties the book and deletes the file (a missing file is fine); the file is not rewritten.
  Status clear();
  // Each peer's last sighting in milliseconds since 1970 (saturating).
  std::map<std::string, std::uint64_t> snapshot();
  // Rung by every write of the book (the device list's ages and presence follow it).
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }

 private:
  struct State {
    std::optional<PeerBook> book;                                     // read on first use
    std::optional<std::chrono::steady_clock::time_point> last_write;  // none: a debounced write is due
  };
  PeerBook& book_of(State& s);
  void full_write(State& s);
  void debounced_write(State& s);
  bool write_due(const State& s) const;

  const std::optional<std::filesystem::path> file_;
  const Clock& clock_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
  Guarded<State> state_{*changes_};
};

}  // namespace kst::desktop::peerbook
