#pragma once
// What the file-send page reads: local-network offers and their progress events, internet offers,
// the transfer history rows and the privacy choice.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::filesend {

// A file offered by one of the user's own devices on the local network, waiting for a decision.
struct IncomingLanOffer {
  std::string transfer_id;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::string from_name;
  friend bool operator==(const IncomingLanOffer&, const IncomingLanOffer&) = default;
};
json::RecordSpec kst_record(const IncomingLanOffer*);

enum class TransferDirection { kSend, kReceive };
json::EnumSpec kst_enum(const TransferDirection*);

enum class LanProgressKind { kStart, kProgress, kError };
json::EnumSpec kst_enum(const LanProgressKind*);

// The payload of the event "lanfile-progress".
struct LanFileProgressEvent {
  TransferDirection direction = TransferDirection::kSend;
  std::string id;
  LanProgressKind kind = LanProgressKind::kStart;
  std::string name;
  std::string from_name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string message;  // the failure text of an "error" event, else empty
  friend bool operator==(const LanFileProgressEvent&, const LanFileProgressEvent&) = default;
};
json::RecordSpec kst_record(const LanFileProgressEvent*);

// The three event shapes: a start carries done 0 and the size; an error carries 0 and 0.
LanFileProgressEvent lan_progress_start(TransferDirection direction, std::string id, std::string name,
                                        std::string from_name, std::uint64_t total);
LanFileProgressEvent lan_progress_update(TransferDirection direction, std::string id, std::string name,
                                         std::string from_name, std::uint64_t done, std::uint64_t total);
LanFileProgressEvent lan_progress_error(TransferDirection direction, std::string id, std::string name,
                                        std::string from_name, std::string message);

// An incoming offer that arrived through the account server.
struct InternetOffer {
  std::string transfer_id;
  std::string from_email;
  std::string from_account;
  std::optional<std::string> size_bucket;  // as the offer states it
  std::optional<std::string> filename;     // from the sealed manifest; null when it cannot be opened
  std::optional<std::uint64_t> size;       // likewise
  friend bool operator==(const InternetOffer&, const InternetOffer&) = default;
};
json::RecordSpec kst_record(const InternetOffer*);

// One row of the transfer history. `direction` is "send" or "receive"; `status` one of "queued",
// "sending", "receiving", "complete", "interrupted", "expired", "canceled", "cancelled_by_sender",
// "cancelled_by_receiver", "declined", "error"; `transport` "direct", "relay", "lan", or empty for
// a row read back from the stored history.
struct FilesendTransfer {
  std::string transfer_id;
  std::string direction;
  std::string peer_email;
  std::optional<std::string> filename;
  std::string status;
  std::optional<std::string> error;
  std::uint64_t updated_at = 0;  // ms since the epoch
  std::uint64_t bytes = 0;
  std::string transport;
  std::optional<std::string> path;  // where a received file was saved
  std::uint64_t progress_sent = 0;
  std::uint64_t progress_total = 0;
  friend bool operator==(const FilesendTransfer&, const FilesendTransfer&) = default;
};
json::RecordSpec kst_record(const FilesendTransfer*);

// The privacy choice: a privacy-mode word and, per contact, a direct-override word.
struct FilesendPrivacy {
  std::string mode;
  std::map<std::string, std::string> per_contact;
  friend bool operator==(const FilesendPrivacy&, const FilesendPrivacy&) = default;
};
json::RecordSpec kst_record(const FilesendPrivacy*);

// `filesend_send`: files to an account's address, optionally one own device of it.
struct FilesendSendArgs {
  std::string to_email;
  std::vector<std::string> paths;
  std::optional<std::string> to_device_id;
};
json::RecordSpec kst_record(const FilesendSendArgs*);

// `filesend_respond`: the user's answer to a pending internet offer.
struct FilesendRespondArgs {
  std::string transfer_id;
  bool accept = false;
  bool trust_sender = false;
};
json::RecordSpec kst_record(const FilesendRespondArgs*);

}  // namespace kst::desktop::filesend
