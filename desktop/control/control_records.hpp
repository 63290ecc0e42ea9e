/*
 * Declares plain value types for two directions: the views, status and metrics go out to the
 * pages, and the Input structs bring back the part of a workspace that a page may choose. The
 * member initializers are behaviour, since the functions at the end return objects left mostly at
 * those values. Each struct compares member by member and pairs with a kst_record overload, so a
 * new member joins the comparison by itself but needs its key added in the .cpp.
 */
#pragma once
// The input-sharing records the pages see: results of the control commands (camelCase keys, every
// key written, absent values as null) and the `workspace` argument of control_workspace_set. On
// this platform the feature is unavailable, and the commands answer with the fixed values below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"

namespace kst::desktop::control {

struct ParticipantView {
  std::string device_pub;
  std::string name;
  bool enabled = false;
  friend bool operator==(const ParticipantView&, const ParticipantView&) = default;
};

// Positions are signed and sizes unsigned, so a display may lie left of or above the origin.
// Convert before mixing them: workspace_x of -100 plus logical_w of 50 is computed as unsigned and
// gives 4294967246, not -50.
struct PlacementView {
  std::string display_key;
  std::string device_pub;
  std::int32_t workspace_x = 0;
  std::int32_t workspace_y = 0;
  std::uint32_t logical_w = 0;
  std::uint32_t logical_h = 0;
  float scale = 1.0f;
  bool available = false;
  // scale is compared as an exact float, so nearly equal scales differ and a NaN makes a placement
  // unequal even to itself.
  friend bool operator==(const PlacementView&, const PlacementView&) = default;
};

// A default object differs from the platform's fixed answer, which carries schema_version 1 and an
// edge_mapping; take that one from control_workspace_unavailable().
struct WorkspaceView {
  std::uint32_t schema_version = 0;
  std::uint64_t revision = 0;
  std::vector<ParticipantView> participants;
  std::vector<PlacementView> placements;
  bool user_arranged = false;
  std::string edge_mapping;  // "stretch" or "exact"
  friend bool operator==(const WorkspaceView&, const WorkspaceView&) = default;
};

struct LocalDisplay {
  std::string key;
  std::string name;
  std::int32_t logical_x = 0;
  std::int32_t logical_y = 0;
  std::uint32_t logical_w = 0;
  std::uint32_t logical_h = 0;
  float scale = 1.0f;
  bool primary = false;
  bool builtin = false;
  friend bool operator==(const LocalDisplay&, const LocalDisplay&) = default;
};

struct ControlDevice {
  std::optional<std::string> device_pub;  // null until this computer has confirmed the key
  std::string name;
  std::string mesh_id;
  bool online = false;
  bool granted = false;
  bool controllable = false;
  bool capable = false;
  bool key_bound = false;
  std::uint64_t candidate_count = 0;
  bool peer_grants_us = false;
  friend bool operator==(const ControlDevice&, const ControlDevice&) = default;
};

struct ControlPeer {
  std::string device_pub;
  std::string name;
  friend bool operator==(const ControlPeer&, const ControlPeer&) = default;
};

// listen and post have three states, so test for a value before reading them: an optional holding
// false still converts to true in a condition.
struct ControlPermissions {
  std::optional<bool> listen;  // null: the system gave no answer
  std::optional<bool> post;
  bool accessibility = false;
  bool controller_ready = false;
  bool receiver_ready = false;
  friend bool operator==(const ControlPermissions&, const ControlPermissions&) = default;
};

// controlling and controlled_by are independent optionals; the type itself does not rule out that
// both are set.
struct ControlStatus {
  bool enabled = false;
  bool available = false;
  std::optional<ControlPeer> controlling;
  std::optional<ControlPeer> controlled_by;
  ControlPermissions permission;
  std::optional<std::string> last_notice;
  friend bool operator==(const ControlStatus&, const ControlStatus&) = default;
};

// max_us is 0 both without samples and when the largest sample was 0, so count is what tells the
// two apart.
struct LatencyStats {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> p50_us;  // null without samples
  std::optional<std::uint64_t> p95_us;
  std::optional<std::uint64_t> p99_us;
  std::uint64_t max_us = 0;
  friend bool operator==(const LatencyStats&, const LatencyStats&) = default;
};

struct ControlMetrics {
  LatencyStats capture_to_send;
  LatencyStats receive_to_inject;
  LatencyStats event_age;
  LatencyStats rtt;
  LatencyStats transition_ms;
  std::uint64_t motion_offered = 0;
  std::uint64_t motion_sent = 0;
  std::uint64_t motion_coalesced = 0;
  std::uint64_t motion_received = 0;
  std::uint64_t motion_stale_dropped = 0;
  std::uint64_t reliable_sent = 0;
  std::uint64_t reliable_received = 0;
  std::uint64_t sequence_gaps = 0;
  std::uint64_t transitions = 0;
  std::uint64_t lease_expired = 0;
  std::uint64_t reconnects = 0;
  std::uint64_t session_failures = 0;
  std::uint64_t frames_rejected = 0;
  std::uint64_t reliable_queue_depth = 0;
  friend bool operator==(const ControlMetrics&, const ControlMetrics&) = default;
};

// ---- The `workspace` argument of control_workspace_set ------------------------------------------

struct ParticipantInput {
  // The key is the only identity a page sends; the name shown in ParticipantView has no
  // counterpart here.
  std::string device_pub;
  bool enabled = false;
  friend bool operator==(const ParticipantInput&, const ParticipantInput&) = default;
};

// Carries the members of PlacementView except available. The signed and unsigned mix described
// there applies here too.
struct PlacementInput {
  std::string display_key;
  std::string device_pub;
  std::int32_t workspace_x = 0;
  std::int32_t workspace_y = 0;
  std::uint32_t logical_w = 0;
  std::uint32_t logical_h = 0;
  float scale = 1.0f;  // any JSON number, narrowed
  friend bool operator==(const PlacementInput&, const PlacementInput&) = default;
};

// Leaves out schema_version, revision and user_arranged, so a page cannot set them. The optional
// edge_mapping keeps "not given" distinct from a given word.
struct WorkspaceInput {
  std::vector<ParticipantInput> participants;
  std::vector<PlacementInput> placements;
  std::optional<std::string> edge_mapping;
  friend bool operator==(const WorkspaceInput&, const WorkspaceInput&) = default;
};

// Each overload lives in the namespace of its struct, so argument-dependent lookup finds it from
// the pointer type without a using declaration.
json::RecordSpec kst_record(const ParticipantView*);
json::RecordSpec kst_record(const PlacementView*);
json::RecordSpec kst_record(const WorkspaceView*);
json::RecordSpec kst_record(const LocalDisplay*);
json::RecordSpec kst_record(const ControlDevice*);
json::RecordSpec kst_record(const ControlPeer*);
json::RecordSpec kst_record(const ControlPermissions*);
json::RecordSpec kst_record(const ControlStatus*);
json::RecordSpec kst_record(const LatencyStats*);
json::RecordSpec kst_record(const ControlMetrics*);
json::RecordSpec kst_record(const ParticipantInput*);
json::RecordSpec kst_record(const PlacementInput*);
json::RecordSpec kst_record(const WorkspaceInput*);

// The fixed answers of this platform.
ControlPermissions control_permissions_unavailable();
// Its permission member equals control_permissions_unavailable(), so the two answers agree.
ControlStatus control_status_unavailable();
WorkspaceView control_workspace_unavailable();

}  // namespace kst::desktop::control
