#pragma once
// One file transfer as this device keeps it and the pages see it, its status texts, and the row
// of transfers.db it is written through to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/shared_files/email_outbox.hpp"

namespace kst::desktop::transfers {

// Status texts. "canceled" (this device) keeps one "l"; the two states the other side causes keep two.
namespace state {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSending = "sending";
inline constexpr std::string_view kReceiving = "receiving";
inline constexpr std::string_view kInterrupted = "interrupted";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kDeclined = "declined";
inline constexpr std::string_view kCancelledBySender = "cancelled_by_sender";
inline constexpr std::string_view kCancelledByReceiver = "cancelled_by_receiver";
}  // namespace state

inline constexpr std::string_view kDirectionSend = "send";
inline constexpr std::string_view kDirectionReceive = "receive";

// The six final texts; any other text, unknown ones included, is still going.
bool transfer_state_finished(std::string_view status);
// "queued", "sending", "receiving" or "interrupted": a transfer something must still back.
bool transfer_state_active(std::string_view status);
// A transfer id a page may name: 1 to 64 of A-Z a-z 0-9 - _, checked before any path is built.
bool transfer_id_valid(std::string_view id);

struct FilesendTransfer {
  std::string transfer_id;
  std::string direction;  // "send" or "receive"
  std::string peer;       // the other device's name (an account address for internet transfers)
  std::optional<std::string> filename;
  std::string status;
  std::optional<std::string> error;  // why a transfer failed; a plain status change clears it
  std::uint64_t updated_at = 0;      // Unix ms of the last status change
  std::uint64_t bytes = 0;           // the size recorded when the transfer ended
  std::string transport;             // "direct", "relay", "lan" or empty
  std::optional<std::string> path;   // where a received file was saved
  std::uint64_t progress_sent = 0;
  std::uint64_t progress_total = 0;
  friend bool operator==(const FilesendTransfer&, const FilesendTransfer&) = default;
};
json::RecordSpec kst_record(const FilesendTransfer*);

// One row of transfers.db as read back; error and bytes are not stored.
struct TransferRow {
  std::string transfer_id;
  std::string direction;
  std::string peer;
  std::optional<std::string> file_name;
  std::optional<std::string> saved_path;
  std::int64_t total_bytes = 0;
  std::int64_t done_bytes = 0;
  std::string state;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  std::string transport;  // empty in rows written before the route was kept
};

// A list entry rebuilt from its row: `bytes` = the done bytes, no error.
FilesendTransfer transfer_from_row(const TransferRow& row);

// The entry of an internet send waiting in the e-mail outbox, under the entry's id: the first
// file's name, and " (+n more)" for the others ("report.pdf (+2 more)").
FilesendTransfer transfer_from_outbox_job(const ::kst::shared_files::OutboxEntry& job, std::string_view status,
                                          std::uint64_t now_ms);

}  // namespace kst::desktop::transfers
