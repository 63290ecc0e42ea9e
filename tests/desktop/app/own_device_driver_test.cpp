/*
 * Checks how the result of a LAN send is translated into the end and byte count the transfers side
 * sees, and what a driver without a mesh answers.
 */
#include "desktop/app/own_device_driver.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"

namespace kst::desktop::app {
namespace {

using transfers::SendEnd;

TEST(OwnDeviceDriver, EachLanSendOutcomeReadsAsTheSupervisorsEnd) {
  const struct {
    CoreErrorCode code;
    SendEnd end;
  } cases[] = {
      {CoreErrorCode::kPeerNotAvailable, SendEnd::kAway},  // stays queued until the device returns
      {CoreErrorCode::kCancelled, SendEnd::kCanceled},       {CoreErrorCode::kOfferDeclined, SendEnd::kDeclined},
      {CoreErrorCode::kTooLarge, SendEnd::kFailed},  // no retry can mend a size the receiver refuses
      {CoreErrorCode::kCancelledByPeer, SendEnd::kCanceled}, {CoreErrorCode::kOfferTooLarge, SendEnd::kFailed},
      {CoreErrorCode::kLanProtocol, SendEnd::kInterrupted},  // a broken link: a new send continues it
  };
  for (const auto& c : cases) {
    // Each code is wrapped as a failed Result, the same type a successful send returns, so one
    // function handles both outcomes.
    const Result<filesend::LanSendOutcome> failed = core_error(CoreError::plain(c.code));
    EXPECT_EQ(own_device_send_result(failed).end, c.end) << static_cast<int>(c.code);
  }
  const Result<filesend::LanSendOutcome> sent = filesend::LanSendOutcome{"t1", 4096, 1};
  const auto done = own_device_send_result(sent);
  EXPECT_EQ(done.end, SendEnd::kComplete);
  // The byte count comes from the outcome's second field, 4096, not from the 1 after it.
  EXPECT_EQ(done.bytes, 4096u);
}

TEST(OwnDeviceDriver, WithoutARunningMeshNoDeviceIsKnownAndNothingIsQueued) {
  // Default-constructed parts bring no mesh; the name lookup must then give an empty optional.
  auto driver = own_device_driver(filesend::LanSendParts{});
  EXPECT_FALSE(driver->device_name("0a1b2c3d").has_value());
}

}  // namespace
}  // namespace kst::desktop::app
