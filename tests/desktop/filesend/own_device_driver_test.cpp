#include "desktop/filesend/own_device_driver.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"

namespace kst::desktop::filesend {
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
    const Result<LanSendOutcome> failed = core_error(CoreError::plain(c.code));
    EXPECT_EQ(own_device_send_result(failed).end, c.end) << static_cast<int>(c.code);
  }
  // A device with no room now: the send waits and goes again, its words kept for the row.
  const Result<LanSendOutcome> refused = Error::of(::kst::filesend::OfferRefused{}, "no room here");
  EXPECT_EQ(own_device_send_result(refused).end, SendEnd::kBusy);
  EXPECT_EQ(own_device_send_result(refused).error, "no room here");
  const Result<LanSendOutcome> sent = LanSendOutcome{"t1", 4096, 1};
  const auto done = own_device_send_result(sent);
  EXPECT_EQ(done.end, SendEnd::kComplete);
  EXPECT_EQ(done.bytes, 4096u);
}

TEST(OwnDeviceDriver, WithoutARunningMeshNoDeviceIsKnownAndNothingIsQueued) {
  auto driver = std::make_shared<OwnDeviceDriver>(LanSendParts{});
  EXPECT_FALSE(driver->device_name("0a1b2c3d").has_value());
}

// A receiving device spools at most 2 GiB of one offer: a larger file is refused before it is
// queued, with the direct-send text; exactly 2 GiB passes.
TEST(OwnDeviceDriver, AFileOverTwoGibibytesIsRefusedBeforeItIsQueued) {
  auto driver = std::make_shared<OwnDeviceDriver>(LanSendParts{});
  EXPECT_EQ(driver->device_send_refusal(2'147'483'648), std::nullopt);
  EXPECT_EQ(driver->device_send_refusal(2'147'483'649),
            "File is 2049 MB, over the 2048 MB limit for a direct device send. Link both devices to your account to "
            "send it over the internet.");
}

}  // namespace
}  // namespace kst::desktop::filesend
