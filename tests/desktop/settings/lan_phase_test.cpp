#include "desktop/settings/lan_phase.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::settings {
namespace {

TEST(LanPhase, Labels) {
  EXPECT_EQ(lan_phase_label({}), "idle");
  EXPECT_EQ(lan_phase_label({LanPhase::Kind::kTearingDown}), "tearing down");
  EXPECT_EQ(lan_phase_label({LanPhase::Kind::kFailed, LanFailureReason::kPeerNotFound}), "failed (peer_not_found)");
}

}  // namespace
}  // namespace kst::desktop::settings
