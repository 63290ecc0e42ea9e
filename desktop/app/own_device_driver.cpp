#include "desktop/app/own_device_driver.hpp"

#include "core/error/core_error.hpp"
#include "desktop/filesend/lan_file_commands.hpp"
#include "desktop/transfers/transfer_records.hpp"

namespace kst::desktop::app {
namespace {

class OwnDeviceDriver final : public transfers::TransferDriver {
 public:
  OwnDeviceDriver(filesend::LanSendParts parts, std::shared_ptr<filesend::FilesendInternetService> internet)
      : parts_(std::move(parts)), internet_(std::move(internet)) {}

  // Only trusted members of this vault: a send to a stranger is never queued.
  std::optional<std::string> device_name(std::string_view device_id) override {
    auto runtime = parts_.runtime ? parts_.runtime() : nullptr;
    if (!runtime) return std::nullopt;
    for (const auto& peer : runtime->peer_status_list()) {
      if (peer.device_id != device_id || !peer.trusted) continue;
      return peer.name.empty() ? peer.device_id : peer.name;
    }
    return std::nullopt;
  }

  transfers::SendResult send_to_device(const transfers::DeviceSend& send, const transfers::SendHooks& hooks) override {
    const StopToken never;
    const StopToken& cancel = hooks.cancel ? *hooks.cancel : never;
    ::kst::filesend::ProgressSink progress;
    if (hooks.progress) progress = hooks.progress;
    return own_device_send_result(
        filesend::lan_send_file(parts_, send.device_id, send.path, send.transfer_id, progress, cancel));
  }

  // Own-device sends resume as new sends; interrupted internet transfers resume over the relay,
  // and a broken LAN receive is continued by its sender.
  std::optional<std::string> resume(std::string_view id, std::string_view direction) override {
    if (internet_) return internet_->resume(id, direction);
    if (direction == transfers::kDirectionReceive) return std::string("waiting for the sending device to continue");
    return std::string("internet transfers are not available in this version");
  }
  std::optional<bool> recipient_reachable(std::string_view to_email) override {
    return internet_ ? internet_->recipient_reachable(to_email) : std::nullopt;
  }
  bool send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry) override {
    return internet_ && internet_->send_outbox_entry(entry);
  }
  std::optional<std::string> device_send_refusal(std::uint64_t size) override {
    if (size > filesend::kDirectSendMax) return filesend::direct_send_limit_text(size);
    return std::nullopt;
  }
  bool outbox_entry_busy(std::string_view id) override { return internet_ && internet_->outbox_entry_busy(id); }
  void tell_cancelled(std::string_view id) override {
    if (internet_) internet_->tell_cancelled(id);
  }
  void gave_up(std::string_view id) override {
    if (internet_) internet_->gave_up(id);
  }

  void withdraw(const transfers::DeviceSend& send) override {
    (void)filesend::lan_withdraw_offer(parts_, send.device_id, send.transfer_id);
  }

 private:
  filesend::LanSendParts parts_;
  std::shared_ptr<filesend::FilesendInternetService> internet_;
};

}  // namespace

transfers::SendResult own_device_send_result(const Result<filesend::LanSendOutcome>& sent) {
  using transfers::SendEnd;
  if (sent.ok()) return {SendEnd::kComplete, "", sent->size};
  const Error& e = sent.error();
  const CoreError* c = as_core_error(e);
  if (c && c->code == CoreErrorCode::kPeerNotAvailable) return {SendEnd::kAway, e.message(), 0};
  if (c && (c->code == CoreErrorCode::kCancelled || c->code == CoreErrorCode::kCancelledByPeer))
    return {SendEnd::kCanceled, e.message(), 0};
  if (c && c->code == CoreErrorCode::kOfferDeclined) return {SendEnd::kDeclined, e.message(), 0};
  if (c && (c->code == CoreErrorCode::kTooLarge || c->code == CoreErrorCode::kOfferTooLarge))
    return {SendEnd::kFailed, e.message(), 0};
  return {SendEnd::kInterrupted, e.message(), 0};
}

std::shared_ptr<transfers::TransferDriver> own_device_driver(
    filesend::LanSendParts parts, std::shared_ptr<filesend::FilesendInternetService> internet) {
  return std::make_shared<OwnDeviceDriver>(std::move(parts), std::move(internet));
}

}  // namespace kst::desktop::app
