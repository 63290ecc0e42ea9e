#pragma once
// The transfers manager's routes: each queued send to an own device goes through the LAN sender,
// its outcome told in the supervisor's terms (away, cancelled, broken off, failed); resumes of
// interrupted internet transfers and the e-mail outbox go to the internet file-send service.

#include <memory>

#include "desktop/filesend/filesend_internet_service.hpp"
#include "desktop/filesend/lan_send.hpp"
#include "desktop/transfers/transfer_driver.hpp"

namespace kst::desktop::app {

// `internet` none: interrupted internet transfers cannot resume and the e-mail outbox waits.
std::shared_ptr<transfers::TransferDriver> own_device_driver(
    filesend::LanSendParts parts, std::shared_ptr<filesend::FilesendInternetService> internet = nullptr);

// How one LAN send's failure reads to the supervisor; exposed for its table test.
transfers::SendResult own_device_send_result(const Result<filesend::LanSendOutcome>& sent);

}  // namespace kst::desktop::app
