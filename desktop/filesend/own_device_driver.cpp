#include "desktop/filesend/own_device_driver.hpp"

#include <algorithm>

#include "core/error/core_error.hpp"
#include "desktop/filesend/filesend_internet_service.hpp"
#include "desktop/filesend/lan_file_commands.hpp"

namespace kst::desktop::filesend {

std::optional<std::string> OwnDeviceDriver::device_name(std::string_view device_id) {
  auto runtime = parts_.runtime ? parts_.runtime() : nullptr;
  if (!runtime) return std::nullopt;
  for (const auto& peer : runtime->peer_status_list()) {
    if (peer.device_id != device_id || !peer.trusted) continue;
    return peer.name.empty() ? peer.device_id : peer.name;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> OwnDeviceDriver::device_heard_secs(std::string_view device_id) {
  auto runtime = parts_.runtime ? parts_.runtime() : nullptr;
  if (!runtime) return std::nullopt;
  for (const auto& peer : runtime->peer_status_list()) {
    if (peer.device_id != device_id || !peer.trusted) continue;
    const auto in = peer.last_inbound_secs, out = peer.last_dial_ok_secs;
    if (in && out) return std::min(*in, *out);
    return in ? in : out;
  }
  return std::nullopt;
}

transfers::SendResult OwnDeviceDriver::send_to_device(const transfers::DeviceSend& send,
                                                      const transfers::SendHooks& hooks) {
  const StopToken never;
  const StopToken& cancel = hooks.cancel ? *hooks.cancel : never;
  ::kst::filesend::ProgressSink progress;
  if (hooks.progress) progress = hooks.progress;
  return own_device_send_result(lan_send_file(parts_, send.device_id, send.path, send.transfer_id, progress, cancel));
}

// Own-device sends resume as new sends; interrupted internet transfers resume over the relay,
// and a broken LAN receive is continued by its sender.
std::optional<std::string> OwnDeviceDriver::resume(std::string_view id, std::string_view direction) {
  if (FilesendInternetService* internet = internet_.load()) return internet->resume(id, direction);
  if (direction == transfers::kDirectionReceive) return std::string("waiting for the sending device to continue");
  return std::string("internet transfers are not available in this version");
}

std::optional<bool> OwnDeviceDriver::recipient_reachable(std::string_view to_email) {
  FilesendInternetService* internet = internet_.load();
  return internet ? internet->recipient_reachable(to_email) : std::nullopt;
}

bool OwnDeviceDriver::send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry) {
  FilesendInternetService* internet = internet_.load();
  return internet && internet->send_outbox_entry(entry);
}

std::optional<std::string> OwnDeviceDriver::device_send_refusal(std::uint64_t size) {
  if (size > kDirectSendMax) return direct_send_limit_text(size);
  return std::nullopt;
}

bool OwnDeviceDriver::outbox_entry_busy(std::string_view id) {
  FilesendInternetService* internet = internet_.load();
  return internet && internet->outbox_entry_busy(id);
}

void OwnDeviceDriver::tell_cancelled(std::string_view id) {
  if (FilesendInternetService* internet = internet_.load()) internet->tell_cancelled(id);
}

void OwnDeviceDriver::gave_up(std::string_view id) {
  if (FilesendInternetService* internet = internet_.load()) internet->gave_up(id);
}

void OwnDeviceDriver::withdraw(const transfers::DeviceSend& send) {
  (void)lan_withdraw_offer(parts_, send.device_id, send.transfer_id);
}

transfers::SendResult own_device_send_result(const Result<LanSendOutcome>& sent) {
  using transfers::SendEnd;
  if (sent.ok()) return {SendEnd::kComplete, "", sent->size};
  const Error& e = sent.error();
  const CoreError* c = as_core_error(e);
  if (c && c->code == CoreErrorCode::kPeerNotAvailable) return {SendEnd::kAway, e.message(), 0};
  if (c && (c->code == CoreErrorCode::kCancelled || c->code == CoreErrorCode::kCancelledByPeer))
    return {SendEnd::kCanceled, e.message(), 0};
  if (c && c->code == CoreErrorCode::kOfferDeclined) return {SendEnd::kDeclined, e.message(), 0};
  if (e.is<::kst::filesend::OfferRefused>()) return {SendEnd::kBusy, e.message(), 0};
  if (c && (c->code == CoreErrorCode::kTooLarge || c->code == CoreErrorCode::kOfferTooLarge))
    return {SendEnd::kFailed, e.message(), 0};
  return {SendEnd::kInterrupted, e.message(), 0};
}

}  // namespace kst::desktop::filesend
