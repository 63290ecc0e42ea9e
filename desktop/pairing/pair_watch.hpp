#pragma once
// What the approver's watch does with the joiners its pairing browse hears, between the screens:
// it relays each to the other members of the mesh (at most once every 10 s per joiner), and tells
// the user with a notification that a nearby device wants to join (at most one every 15 s, five
// in a program run; a joiner is told once, and never one the add-a-device screen already listed).
// The pairing service runs one pass every 2 s on its "pair-watch" thread while there is a joiner
// heard, a browse to start or a parked request to look after.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kPairWatchPeriod{2};
inline constexpr std::chrono::seconds kSightingRelayRepeat{10};
inline constexpr std::chrono::seconds kSightingRelayForget{40};
// A notification comes only when the last one is more than this many whole seconds old.
inline constexpr std::chrono::seconds kJoinNoticeQuiet{14};
inline constexpr std::size_t kJoinNoticesMax = 5;
inline constexpr std::string_view kJoinNoticeTitle = "A device wants to join";

// Sends a sighting to the running mesh: the number of its online trusted peers, none when no
// mesh runs.
using SightingRelay = std::function<std::optional<std::size_t>(const kst::mesh::JoinerSeen&)>;
using JoinNotifier = std::function<void(std::string_view title, std::string_view body)>;

// One joiner the browse resolved: its service's full name and its row.
struct WatchedJoiner {
  std::string full_name;
  NearbyJoiner row;
  std::string name_sent;  // its TXT name as announced, before any cleaning
};

// "<name> is asking to be added. Open Kestralon to show it a code."
std::string join_notice_body(std::string_view announced_name);

class PairWatch {
 public:
  PairWatch(const Clock& clock, SightingRelay relay, JoinNotifier notify)
      : clock_(clock), relay_(std::move(relay)), notify_(std::move(notify)) {}

  // The relay step, in the order of the full names; `own_id` is the sightings' `seen_by`.
  void relay(const std::vector<WatchedJoiner>& joiners, std::string_view own_id);
  // The announcement step; with the screen open every joiner counts as told and nothing is shown.
  void announce(const std::vector<WatchedJoiner>& joiners, bool screen_open);

 private:
  const Clock& clock_;
  SightingRelay relay_;
  JoinNotifier notify_;
  std::map<std::string, std::chrono::steady_clock::time_point> relayed_;  // fingerprint → last relay
  std::set<std::string> announced_;                                       // full names
  std::optional<std::chrono::steady_clock::time_point> last_notice_;
};

}  // namespace kst::desktop::pairing
