#pragma once
// The transfers manager's routes: each queued send to an own device goes through the LAN sender,
// its outcome told in the supervisor's terms (away, cancelled, broken off, failed); resumes of
// interrupted internet transfers and the e-mail outbox go to the internet file-send service once
// it has started.

#include <atomic>
#include <memory>

#include "desktop/filesend/lan_send.hpp"
#include "desktop/transfers/transfers_service.hpp"

namespace kst::desktop::filesend {

class FilesendInternetService;

class OwnDeviceDriver final : public transfers::TransferDriver {
 public:
  explicit OwnDeviceDriver(LanSendParts parts) : parts_(std::move(parts)) {}

  // The internet file send from its start on, until it is gone (null); without it interrupted
  // internet transfers cannot resume and the e-mail outbox waits.
  void attach_internet(FilesendInternetService* internet) { internet_.store(internet); }

  // Only trusted members of this vault: a send to a stranger is never queued.
  std::optional<std::string> device_name(std::string_view device_id) override;
  std::optional<std::uint64_t> device_heard_secs(std::string_view device_id) override;
  transfers::SendResult send_to_device(const transfers::DeviceSend& send, const transfers::SendHooks& hooks) override;
  std::optional<std::string> resume(std::string_view id, std::string_view direction) override;
  std::optional<bool> recipient_reachable(std::string_view to_email) override;
  bool send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry) override;
  std::optional<std::string> device_send_refusal(std::uint64_t size) override;
  bool outbox_entry_busy(std::string_view id) override;
  void tell_cancelled(std::string_view id) override;
  void gave_up(std::string_view id) override;
  void withdraw(const transfers::DeviceSend& send) override;

 private:
  LanSendParts parts_;
  std::atomic<FilesendInternetService*> internet_{nullptr};
};

// How one LAN send's failure reads to the supervisor; exposed for its table test.
transfers::SendResult own_device_send_result(const Result<LanSendOutcome>& sent);

}  // namespace kst::desktop::filesend
