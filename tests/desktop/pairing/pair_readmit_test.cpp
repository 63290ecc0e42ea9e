/*
 * Follows one device through a membership journal and asks at each step whether a removal holds it
 * back. Admission clears the hold, even after an earlier removal.
 */
#include "desktop/pairing/pair_readmit.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::pairing {
namespace {

TEST(PairReadmitHold, OnlyARemovalNoLaterAdmissionHasSeenHoldsTheDeviceBack) {
  auto journal = *kst::mesh::membership_journal_new("0a1b2c3d");
  const std::string laptop = "9f8e7d6c";
  EXPECT_EQ(pair_removed_by(journal, laptop), std::nullopt) << "never known";
  ASSERT_TRUE(kst::mesh::membership_admit(journal, laptop, "Laptop", std::nullopt).ok());
  EXPECT_EQ(pair_removed_by(journal, laptop), std::nullopt) << "a current member";
  ASSERT_TRUE(kst::mesh::membership_add_removal(journal, laptop).ok());
  // The answer names who made the removal, here the journal's own device, not the device that was
  // removed.
  EXPECT_EQ(pair_removed_by(journal, laptop), (std::vector<std::string>{"0a1b2c3d"}));
  ASSERT_TRUE(kst::mesh::membership_admit(journal, laptop, "Laptop", std::nullopt).ok());
  EXPECT_EQ(pair_removed_by(journal, laptop), std::nullopt) << "admitted again after the removal";
}

}  // namespace
}  // namespace kst::desktop::pairing
