#pragma once
// The LAN's clip roads as the mesh worker's jobs run them, each on a thread of its own and holding
// the peer's push claim: a new clip pushed to one peer (then, on the same connection, a catch-up),
// a flush of everything a peer that came online still lacks, and a sweep's catch-up with one peer
// (redelivery of what it lacks, then "sync_vv" or "sync").

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/engine_link.hpp"
#include "core/mesh/mesh_state.hpp"
#include "desktop/lan/lan_dial.hpp"

namespace kst::desktop::lan {

struct LanClipRoads {
  using Dial = std::function<Result<std::unique_ptr<DialedSession>>(const kst::mesh::SocketAddress& addr,
                                                                    std::string_view expected_id)>;
  Dial dial;
  kst::mesh::MeshState& mesh;
  std::shared_ptr<kst::lan::LanEngineLink> link;
  kst::mesh::MeshDialGet dial_get;  // one "get" to one address, for the gap fetch

  // A clip just published here, to a peer whose claim the caller took; the claim is released, and
  // what the peer still lacks (clips published while it was held) follows before that.
  void push(kst::mesh::PeerAddresses peer, std::string name, Bytes bytes);
  // Gives back a claim the caller took for other work (a dial, a sweep), first serving what the peer
  // lacks: a clip published while the claim was held would otherwise wait for the next sweep.
  void release(const kst::mesh::PeerAddresses& peer);
  // Every clip the peer lacks, one connection each; claims the peer itself.
  void flush(kst::mesh::PeerAddresses peer);
  // Redelivery, then the catch-up exchange; the claim stays with the caller. True when an address
  // completed the catch-up.
  bool catch_up(const kst::mesh::PeerAddresses& peer);
  // Connect, hello, and "sync_vv" (from version 7 with a vector) or "sync".
  Result<std::uint32_t> sync_with_peer(const kst::mesh::SocketAddress& addr, std::string_view id);
};

}  // namespace kst::desktop::lan
