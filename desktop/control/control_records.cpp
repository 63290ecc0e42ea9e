/*
 * Builds, for the structs of the header, the tables that tie their members to the JSON keys the
 * pages use, and supplies the fixed answers given while input sharing is unavailable. The keys are
 * string literals kept apart from the member names, so a member can be renamed freely, while a
 * changed literal alters what the pages read. A member added to a struct stays out of the JSON
 * until it also gets a field() here, and the compiler does not point out the gap.
 */
#include "desktop/control/control_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::control {

using json::field;
using json::kDefaulted;
using json::record;

// The pointer has no name and is never read: its type alone selects the overload, so a null
// pointer of the right type is enough. The other kst_record functions work the same way.
json::RecordSpec kst_record(const ParticipantView*) {
  return record("ParticipantView", field("devicePub", &ParticipantView::device_pub),
                field("name", &ParticipantView::name), field("enabled", &ParticipantView::enabled));
}
json::RecordSpec kst_record(const PlacementView*) {
  using P = PlacementView;
  return record("PlacementView", field("displayKey", &P::display_key), field("devicePub", &P::device_pub),
                field("workspaceX", &P::workspace_x), field("workspaceY", &P::workspace_y),
                field("logicalW", &P::logical_w), field("logicalH", &P::logical_h), field("scale", &P::scale),
                field("available", &P::available));
}
// participants and placements are lists of records, so their elements follow the two overloads
// above; a key changed there shows up inside this object as well.
json::RecordSpec kst_record(const WorkspaceView*) {
  using W = WorkspaceView;
  return record("WorkspaceView", field("schemaVersion", &W::schema_version), field("revision", &W::revision),
                field("participants", &W::participants), field("placements", &W::placements),
                field("userArranged", &W::user_arranged), field("edgeMapping", &W::edge_mapping));
}
json::RecordSpec kst_record(const LocalDisplay*) {
  using L = LocalDisplay;
  return record("LocalDisplay", field("key", &L::key), field("name", &L::name), field("logicalX", &L::logical_x),
                field("logicalY", &L::logical_y), field("logicalW", &L::logical_w), field("logicalH", &L::logical_h),
                field("scale", &L::scale), field("primary", &L::primary), field("builtin", &L::builtin));
}
// devicePub is backed by an optional here, while the other records use a plain string, so a page
// has to expect null under this key.
json::RecordSpec kst_record(const ControlDevice*) {
  using D = ControlDevice;
  return record("ControlDevice", field("devicePub", &D::device_pub), field("name", &D::name),
                field("meshId", &D::mesh_id), field("online", &D::online), field("granted", &D::granted),
                field("controllable", &D::controllable), field("capable", &D::capable),
                field("keyBound", &D::key_bound), field("candidateCount", &D::candidate_count),
                field("peerGrantsUs", &D::peer_grants_us));
}
json::RecordSpec kst_record(const ControlPeer*) {
  return record("ControlPeer", field("devicePub", &ControlPeer::device_pub), field("name", &ControlPeer::name));
}
json::RecordSpec kst_record(const ControlPermissions*) {
  using P = ControlPermissions;
  return record("ControlPermissions", field("listen", &P::listen), field("post", &P::post),
                field("accessibility", &P::accessibility), field("controllerReady", &P::controller_ready),
                field("receiverReady", &P::receiver_ready));
}
// controlling and controlledBy each hold a ControlPeer or null, whereas permission is a plain
// member and so is present in every status.
json::RecordSpec kst_record(const ControlStatus*) {
  using S = ControlStatus;
  return record("ControlStatus", field("enabled", &S::enabled), field("available", &S::available),
                field("controlling", &S::controlling), field("controlledBy", &S::controlled_by),
                field("permission", &S::permission), field("lastNotice", &S::last_notice));
}
json::RecordSpec kst_record(const LatencyStats*) {
  using L = LatencyStats;
  return record("LatencyStats", field("count", &L::count), field("p50Us", &L::p50_us), field("p95Us", &L::p95_us),
                field("p99Us", &L::p99_us), field("maxUs", &L::max_us));
}
// The LatencyStats members nest as objects of their own and the counters sit flat beside them: a
// percentile is found at rtt.p50Us, a total directly at motionSent.
json::RecordSpec kst_record(const ControlMetrics*) {
  using M = ControlMetrics;
  return record("ControlMetrics", field("captureToSend", &M::capture_to_send),
                field("receiveToInject", &M::receive_to_inject), field("eventAge", &M::event_age),
                field("rtt", &M::rtt), field("transitionMs", &M::transition_ms),
                field("motionOffered", &M::motion_offered), field("motionSent", &M::motion_sent),
                field("motionCoalesced", &M::motion_coalesced), field("motionReceived", &M::motion_received),
                field("motionStaleDropped", &M::motion_stale_dropped), field("reliableSent", &M::reliable_sent),
                field("reliableReceived", &M::reliable_received), field("sequenceGaps", &M::sequence_gaps),
                field("transitions", &M::transitions), field("leaseExpired", &M::lease_expired),
                field("reconnects", &M::reconnects), field("sessionFailures", &M::session_failures),
                field("framesRejected", &M::frames_rejected), field("reliableQueueDepth", &M::reliable_queue_depth));
}
json::RecordSpec kst_record(const ParticipantInput*) {
  return record("ParticipantInput", field("devicePub", &ParticipantInput::device_pub),
                field("enabled", &ParticipantInput::enabled));
}
// There is no available key as in PlacementView, so a page cannot set that state. Only scale is
// marked kDefaulted, with the struct's 1.0f as its fallback.
json::RecordSpec kst_record(const PlacementInput*) {
  using P = PlacementInput;
  return record("PlacementInput", field("displayKey", &P::display_key), field("devicePub", &P::device_pub),
                field("workspaceX", &P::workspace_x), field("workspaceY", &P::workspace_y),
                field("logicalW", &P::logical_w), field("logicalH", &P::logical_h),
                field("scale", &P::scale, kDefaulted));
}
// All keys are marked kDefaulted, so an empty object gives two empty lists and no edge_mapping.
json::RecordSpec kst_record(const WorkspaceInput*) {
  using W = WorkspaceInput;
  return record("WorkspaceInput", field("participants", &W::participants, kDefaulted),
                field("placements", &W::placements, kDefaulted), field("edgeMapping", &W::edge_mapping, kDefaulted));
}

// The answer is whatever the member initializers in the header say: listen and post null, the
// three flags false. Changing an initializer there changes this answer too.
ControlPermissions control_permissions_unavailable() { return ControlPermissions{}; }

ControlStatus control_status_unavailable() {
  ControlStatus s;
  // Equal to what the initializers already give, but taking it from the function above keeps the
  // nested permission in step with the separate permissions answer if that one changes.
  s.permission = control_permissions_unavailable();
  return s;
}

// Participants and placements stay empty and revision stays 0. schema_version has to be set
// because the struct starts it at 0, and edge_mapping gets one of the two words the header allows.
WorkspaceView control_workspace_unavailable() {
  WorkspaceView w;
  w.schema_version = 1;
  w.edge_mapping = "stretch";
  return w;
}

}  // namespace kst::desktop::control
