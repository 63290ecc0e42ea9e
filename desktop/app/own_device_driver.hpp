#pragma once
// The transfers manager's route to the user's own devices: each queued send goes through the LAN
// sender, and its outcome is told in the supervisor's terms (away, cancelled, broken off, failed).

#include <memory>

#include "desktop/filesend/lan_send.hpp"
#include "desktop/transfers/transfer_driver.hpp"

namespace kst::desktop::app {

std::shared_ptr<transfers::TransferDriver> own_device_driver(filesend::LanSendParts parts);

// How one LAN send's failure reads to the supervisor; exposed for its table test.
transfers::SendResult own_device_send_result(const Result<filesend::LanSendOutcome>& sent);

}  // namespace kst::desktop::app
