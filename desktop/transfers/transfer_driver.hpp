#pragma once
// What the transfers manager needs of the routes that move a file: one send of one file to one of
// the user's own devices, one resume attempt of an interrupted internet transfer, and the internet
// sends that wait in the e-mail outbox for a recipient who could not take them yet. The LAN sender
// and the internet drivers implement it; tests use a memory double.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/stop_token.hpp"
#include "core/shared_files/email_outbox.hpp"

namespace kst::desktop::transfers {

struct DeviceSend {
  std::string transfer_id;
  std::string device_id;
  std::filesystem::path path;
};

enum class SendEnd : std::uint8_t {
  kComplete,
  kCanceled,     // this device's cancel flag stopped it
  kDeclined,     // the device refused the offer
  kAway,         // the device could not be reached; nothing was sent
  kBusy,         // the device has no room for the file now (`error` its words); nothing was sent
  kInterrupted,  // broken off after it started; a new send continues it
  kFailed,       // for good: `error` says why
};

struct SendResult {
  SendEnd end = SendEnd::kFailed;
  std::string error;
  std::uint64_t bytes = 0;  // the file's size, when complete
};

struct SendHooks {
  // Raised by a cancel command, or by the program's quit; looked at between chunks, and it ends a
  // pause between attempts at once.
  const StopToken* cancel = nullptr;
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
};

class TransferDriver {
 public:
  virtual ~TransferDriver() = default;
  // The name shown for an own device, or none when the id names no device of this vault.
  virtual std::optional<std::string> device_name(std::string_view device_id) = 0;
  // Why a file of `size` bytes can never go to an own device (over the direct-send limit), or
  // none; asked before a send is queued.
  virtual std::optional<std::string> device_send_refusal(std::uint64_t size) {
    (void)size;
    return std::nullopt;
  }
  // Seconds since the own device `device_id` last held a session with this one, whichever dialled
  // (the LAN mesh's record, no dial); none: never. A send that found it away goes again once it is
  // heard from after that, before the next outbox pass.
  virtual std::optional<std::uint64_t> device_heard_secs(std::string_view device_id) {
    (void)device_id;
    return std::nullopt;
  }
  // Blocks until the send ends; calls the hooks on the calling thread.
  virtual SendResult send_to_device(const DeviceSend& send, const SendHooks& hooks) = 0;
  // One resume attempt of an interrupted internet transfer: none when it is over for good (its
  // final status recorded), else why it failed this time.
  virtual std::optional<std::string> resume(std::string_view transfer_id, std::string_view direction) = 0;
  // The user cancelled `send` after part of it may have reached the device: tell the device, so
  // that it drops what it holds. Best effort; blocks while the device is asked.
  virtual void withdraw(const DeviceSend& send) { (void)send; }
  // Whether the recipient of a waiting internet send can take files now; none when this device
  // cannot ask (no account credentials), so that no entry is looked at.
  virtual std::optional<bool> recipient_reachable(std::string_view to_email) {
    (void)to_email;
    return std::nullopt;
  }
  // Starts the internet send of a waiting entry on a worker of the driver and returns at once; the
  // send records its own transfers and keeps the entry in the outbox, less the files that reached
  // an outcome, until the whole entry has one. False when it could not start.
  virtual bool send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry) {
    (void)entry;
    return false;
  }
  // The user cancelled the internet transfer `transfer_id` while no attempt of it ran (interrupted
  // between retries): tell the other side, which would otherwise go on resuming it. Best effort;
  // blocks while the server is asked.
  virtual void tell_cancelled(std::string_view transfer_id) { (void)transfer_id; }
  // The supervisor gave up an interrupted transfer after repeated failed attempts (its row says
  // so already): the telemetry's word of it.
  virtual void gave_up(std::string_view transfer_id) { (void)transfer_id; }
  // Whether a send of the entry `id` is waiting or under way on the driver: no pass starts it again.
  virtual bool outbox_entry_busy(std::string_view id) {
    (void)id;
    return false;
  }
};

}  // namespace kst::desktop::transfers
