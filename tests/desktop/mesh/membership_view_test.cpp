#include "desktop/mesh/membership_view.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::mesh {
namespace {

TEST(MembershipView, WritesSnakeCaseKeysAndEmptyLists) {
  EXPECT_EQ(json::record_encode(MembershipView{}),
            R"({"available":false,"members":[],"removed":[],"self_removed_by":[],"outdated":[]})");
  MembershipView v;
  v.available = true;
  v.members = {{"3fa2c81b", "Desk", true, "Laptop", {}}};
  v.removed = {{"0badf00d", "Old\ttablet", false, "Desk", {"Desk", "Laptop"}}};
  v.outdated = {"Desk"};
  EXPECT_EQ(json::record_encode(v),
            R"({"available":true,"members":[{"device_id":"3fa2c81b","name":"Desk","admitted":true,)"
            R"("added_via":"Laptop","removed_on":[],"needs_pairing":false}],"removed":[{"device_id":"0badf00d",)"
            R"("name":"Old\ttablet","admitted":false,"added_via":"Desk","removed_on":["Desk","Laptop"],)"
            R"("needs_pairing":false}],"self_removed_by":[],)"
            R"("outdated":["Desk"]})");
}

}  // namespace
}  // namespace kst::desktop::mesh
