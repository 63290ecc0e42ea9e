#pragma once
// The LAN's clip roads as the mesh worker's jobs run them, each on a thread of its own and holding
// the peer's push claim: a new clip pushed to one peer (then, on the same connection, a catch-up),
// a flush of everything a peer that came online still lacks, and a sweep's catch-up with one peer
// (redelivery of what it lacks, then "sync_vv" or "sync", then the markers both ways), and the
// broadcast of one marker made here.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/lan/engine_link.hpp"
#include "core/mesh/mesh_state.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::lan {

// The sessions a push left open, one per peer: the next push to that peer goes over it instead of
// dialling, while it has idled less than kKeptSessionIdle (the peer's listener gives up on a
// silent connection after 30 s). Only a push holding the peer's claim takes one.
inline constexpr std::chrono::seconds kKeptSessionIdle{20};

class KeptSessions {
 public:
  // The peer's open session and the address it runs to, or none (one that idled too long is closed).
  std::unique_ptr<DialedSession> take(std::string_view peer, kst::mesh::SocketAddress& addr);
  void put(std::string peer, kst::mesh::SocketAddress addr, std::unique_ptr<DialedSession> session);
  // Closes them all; the mesh does it before its connection watch goes away.
  void clear();

 private:
  struct Open {
    std::unique_ptr<DialedSession> session;
    kst::mesh::SocketAddress addr;
    std::chrono::steady_clock::time_point used;
  };
  std::mutex m_;
  std::map<std::string, Open, std::less<>> open_;
};

// What each peer was last handed of something a sweep hands on (this device's usage rows, its
// marker table): a sweep hands it again only once it changed, so an idle pair does not open a
// connection every sweep for the same rows.
class LastHanded {
 public:
  bool same(std::string_view peer, std::string_view rows) const;
  void handed(std::string_view peer, std::string_view rows);

 private:
  mutable std::mutex m_;
  std::map<std::string, std::size_t, std::less<>> last_;
};

struct LanClipRoads {
  using Dial = std::function<Result<std::unique_ptr<DialedSession>>(const kst::mesh::SocketAddress& addr,
                                                                    std::string_view expected_id)>;
  Dial dial;
  kst::mesh::MeshState& mesh;
  std::shared_ptr<kst::lan::LanEngineLink> link;
  kst::mesh::MeshDialGet dial_get;  // one "get" to one address, for the gap fetch
  std::shared_ptr<KeptSessions> kept = std::make_shared<KeptSessions>();
  // Clips pushed count as "clipboard" "lan" "out"; the catch-up hands the peer this device's rows.
  std::shared_ptr<usage::UsageStore> usage;
  std::shared_ptr<LastHanded> usage_handed = std::make_shared<LastHanded>();
  std::shared_ptr<LastHanded> markers_handed = std::make_shared<LastHanded>();
  ReliabilityCounters* reliability = nullptr;  // none: not counted
  const Clock* clock = nullptr;                // required: the mesh hands in its own

  // A clip just published here, to a peer whose claim the caller took, over the session the last
  // push left open when there is one; the claim is released, and what the peer still lacks (clips
  // published while it was held) follows before that.
  void push(kst::mesh::PeerAddresses peer, std::string name, Bytes bytes);
  // Gives back a claim the caller took for other work (a dial, a sweep), first serving what the peer
  // lacks: a clip published while the claim was held would otherwise wait for the next sweep.
  void release(const kst::mesh::PeerAddresses& peer);
  // Every clip the peer lacks, one connection each; claims the peer itself.
  void flush(kst::mesh::PeerAddresses peer);
  // Redelivery, then the catch-up exchange and, at the address that took it, the markers (with the
  // deletions still owed to the peer); the claim stays with the caller. True when an address
  // completed the catch-up.
  bool catch_up(const kst::mesh::PeerAddresses& peer);
  // Whether a catch-up would carry something only this device can tell the peer: markers or
  // deletions owed to it, or usage rows it was not handed yet.
  bool has_news(std::string_view id);
  // One marker made here (`payload`: its encoded events), address by address until one takes it;
  // takes no claim. Owed deletions wait for the catch-up.
  bool marker_push(const kst::mesh::PeerAddresses& peer, std::string_view payload);
  // Connect, hello, and "sync_vv" (with this device's vector) or "sync".
  Status sync_with_peer(const kst::mesh::SocketAddress& addr, std::string_view id);
};

}  // namespace kst::desktop::lan
