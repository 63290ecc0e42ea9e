/*
 * Tells the JSON codec how the membership records map to JSON, pairing each key with the struct
 * member that holds its value.
 */
#include "desktop/mesh/membership_view.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::mesh {

// The pointer parameter is never read; its type alone picks the overload.
json::RecordSpec kst_record(const MembershipMember*) {
  using namespace kst::json;
  using M = MembershipMember;
  return record("MembershipMember", field("device_id", &M::device_id), field("name", &M::name),
                field("admitted", &M::admitted), field("added_via", &M::added_via), field("removed_on", &M::removed_on),
                field("needs_pairing", &M::needs_pairing));
}

json::RecordSpec kst_record(const MembershipView*) {
  using namespace kst::json;
  using V = MembershipView;
  // members and removed hold MembershipMember values, described by the overload above.
  return record("MembershipView", field("available", &V::available), field("members", &V::members),
                field("removed", &V::removed), field("self_removed_by", &V::self_removed_by),
                field("outdated", &V::outdated));
}

}  // namespace kst::desktop::mesh
