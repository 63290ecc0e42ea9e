#pragma once
// The peer book as a value: peers.json read, cleaned, pruned, turned into the dial list that seeds
// the LAN dialer before multicast DNS has found anybody, and written back. No lock and no cache:
// the readers (support report, backend prune) work on copies of their own; the running program's
// `PeerCache` (peer_cache.hpp) is the file's one writer, mesh starts included.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/peerbook/peer_records.hpp"

namespace kst::desktop::peerbook {

inline constexpr std::string_view kPeerBookFileName = "peers.json";
// A peer with no address is forgotten this long after it was last seen.
inline constexpr std::uint64_t kPeerSweepSecs = 604'800;
// An address that has not worked for this long is dropped at engine start.
inline constexpr std::uint64_t kAddressStaleSecs = 2'592'000;
// Records hold at most this many addresses once a success has touched them.
inline constexpr std::size_t kPeerBookAddressesMax = 4;

// The whole file. Peers are kept (and written) in ascending byte order of their id.
struct PeerBook {
  std::uint32_t version = 1;
  std::map<std::string, PeerRecord> peers;
  friend bool operator==(const PeerBook&, const PeerBook&) = default;
};

// The peer's id, its name and its stored addresses that parse, in stored order, without repeats.
struct PeerDialSeed {
  std::string id;
  std::string name;
  std::vector<kst::mesh::SocketAddress> addresses;
  friend bool operator==(const PeerDialSeed&, const PeerDialSeed&) = default;
};

// peers.json in the configuration folder; none without a folder.
std::optional<std::filesystem::path> peer_book_path(const std::optional<std::filesystem::path>& config_dir);

// Whole seconds since 1970 by the clock's wall time (0 before 1970).
std::uint64_t unix_now_secs(const Clock& clock);

// False for port 0, 0.0.0.0, 127/8, ::, ::1 and the IPv4-mapped forms of the IPv4 ones.
bool peer_addr_is_usable(const kst::mesh::SocketAddress& addr);

// The file as it stands, changing nothing: none without it, or when it does not parse.
std::optional<PeerBook> peer_book_read(const std::filesystem::path& file);
// Never fails: no path, no file, unreadable JSON or another version give an empty version-1 book
// and leave the file alone. Unroutable addresses are dropped (logged per peer, and the cleaned book
// written back), and peers without addresses past the sweep are left out.
PeerBook peer_book_load(const std::optional<std::filesystem::path>& file, const Clock& clock);
// The text peers.json holds (two-space indent, no final line feed).
std::string peer_book_text(const PeerBook& book);
// Through "<name>.tmp" beside the file, renamed over it; a new file is private to the user.
Status peer_book_write(const std::filesystem::path& file, const PeerBook& book);
Status peer_book_save(const std::optional<std::filesystem::path>& file, const PeerBook& book);
// Deletes the file; no path or no file is success.
Status peer_book_delete(const std::optional<std::filesystem::path>& file);

// Removes peers without addresses whose last sighting is in the future or more than 7 days old.
bool peer_book_sweep(PeerBook& book, std::uint64_t now_secs);
// Keeps only the peers in `ids`; true when any went.
bool peer_book_retain_ids(PeerBook& book, const std::set<std::string, std::less<>>& ids);
// Addresses whose last success is in the future or more than 30 days old go, then the sweep; true
// when an address or a peer went.
bool peer_book_drop_stale(PeerBook& book, std::uint64_t now_secs);
// One seed per peer with at least one parsed address, in id order.
std::vector<PeerDialSeed> peer_book_dial_list(const PeerBook& book);

}  // namespace kst::desktop::peerbook
