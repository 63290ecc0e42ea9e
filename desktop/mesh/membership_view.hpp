#pragma once
// The mesh membership as the devices page shows it (snake_case keys).

#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::mesh {

struct MembershipMember {
  std::string device_id;
  std::string name;
  bool admitted = false;  // the admission is recorded in the journal
  std::string added_via;
  std::vector<std::string> removed_on;  // empty for a current member
  // A current member with no device key on record (admitted before keys were recorded, or by
  // hand): none of its sessions is believed until it is paired again.
  bool needs_pairing = false;
  friend bool operator==(const MembershipMember&, const MembershipMember&) = default;
};
json::RecordSpec kst_record(const MembershipMember*);

struct MembershipView {
  bool available = false;  // false when the journal could not be read; the lists are then empty
  std::vector<MembershipMember> members;
  std::vector<MembershipMember> removed;
  std::vector<std::string> self_removed_by;
  std::vector<std::string> outdated;
  friend bool operator==(const MembershipView&, const MembershipView&) = default;
};
json::RecordSpec kst_record(const MembershipView*);

}  // namespace kst::desktop::mesh
