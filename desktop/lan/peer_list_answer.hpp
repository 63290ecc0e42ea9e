#pragma once
// The answer of `get_peers`, kept between changes: the page asks every two seconds, and the rows
// are made again only when the mesh or a command says the peers changed, or when the kept rows
// are older than kPeerListKeptFor. The ages in kept rows move on with the clock, so a kept answer
// still counts its seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/commands/status_records.hpp"

namespace kst::desktop::lan {

inline constexpr std::chrono::seconds kPeerListKeptFor{5};

class PeerListAnswer {
 public:
  using Rows = std::vector<commands::PeerView>;
  // The peer table, the trust or a peer's addresses changed: the next ask makes the rows again.
  void changed();
  // The mesh's count of peer-table changes (LanMeshService::peer_changes): another count than the
  // last one given is a change, so a peer found or gone shows at the page's next ask.
  void mesh_changes(std::uint64_t count);
  // The kept rows with their ages moved on to `now`, or `make()`'s rows, kept from `now`. Rows are
  // kept for one `source` (the running mesh): another one makes them again.
  Rows get(const void* source, std::chrono::steady_clock::time_point now, const std::function<Rows()>& make);

 private:
  struct Kept {
    std::uint64_t version = 0;
    const void* source = nullptr;
    std::chrono::steady_clock::time_point made_at;
    Rows rows;
  };
  std::mutex m_;
  std::uint64_t version_ = 0;
  std::optional<std::uint64_t> mesh_count_;
  std::optional<Kept> kept_;
};

}  // namespace kst::desktop::lan
