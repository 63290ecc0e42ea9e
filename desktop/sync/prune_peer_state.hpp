#pragma once
// What the LAN-only prune spares clips for: the version vector of each trusted member seen within
// 90 days, read from the vectors saved after each exchange (history.db) and the peer book's last
// sighting. Without the saved vectors, or when they cannot be read, one empty vector stands in
// for them all, which holds every clip younger than 90 days.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/history/peer_state.hpp"
#include "core/store/version_vector.hpp"
#include "desktop/settings/app_config_fwd.hpp"

namespace kst::desktop::sync {

// A member not seen for longer than this no longer holds clips back.
inline constexpr std::uint64_t kPruneMemberSeenWithinMs = 7'776'000'000;

struct PrunePeerSource {
  std::function<settings::AppConfig()> settings;  // the trusted devices and this device's id
  std::shared_ptr<kst::history::PeerStateDb> store;
  // Each peer's last sighting by the peer book, in ms since 1970; empty function: none known.
  std::function<std::map<std::string, std::uint64_t>()> evidence_ms;
};

// The source the engine's start hands its LAN-only prune; says once, then, when there are no saved
// vectors to read, so that every later prune holds every young clip.
PrunePeerSource prune_hold_notice(std::shared_ptr<kst::history::PeerStateDb> store,
                                  std::function<settings::AppConfig()> settings,
                                  std::function<std::map<std::string, std::uint64_t>()> evidence_ms);

// Never fails; logs when it falls back to holding every young clip.
std::vector<store::VersionVector> prune_peer_state_load(const PrunePeerSource& source, std::uint64_t now_ms);

}  // namespace kst::desktop::sync
