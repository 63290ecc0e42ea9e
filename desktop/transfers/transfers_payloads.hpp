#pragma once
// The argument and answer records of the transfers commands, as the pages send and read them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "desktop/settings/settings_records.hpp"

namespace kst::desktop::transfers {

struct TransferIdArgs {
  std::string transfer_id;
};
json::RecordSpec kst_record(const TransferIdArgs*);

// Files picked on the Send files tab for one own device; each becomes its own queued transfer.
struct TransfersSendArgs {
  std::string target_device_id;
  std::vector<std::string> paths;
};
json::RecordSpec kst_record(const TransfersSendArgs*);

struct TransfersSearchArgs {
  std::optional<std::string> query;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
json::RecordSpec kst_record(const TransfersSearchArgs*);

struct TransferIdsArgs {
  std::vector<std::string> ids;
};
json::RecordSpec kst_record(const TransferIdsArgs*);

struct ReceivedPathArgs {
  std::string path;
};
json::RecordSpec kst_record(const ReceivedPathArgs*);

// Mode and overrides as texts: a wrong word is the command's own error ("bad mode", "bad override").
struct PrivacyArgs {
  std::string mode;
  std::map<std::string, std::string> per_contact;
};
json::RecordSpec kst_record(const PrivacyArgs*);

struct PrivacyView {
  std::string mode;
  std::map<std::string, std::string> per_contact;
  friend bool operator==(const PrivacyView&, const PrivacyView&) = default;
};
json::RecordSpec kst_record(const PrivacyView*);

struct ReceivingModeArgs {
  settings::ReceivingMode mode = settings::ReceivingMode::kPromptWithTrustedAutoAccept;
};
json::RecordSpec kst_record(const ReceivingModeArgs*);

struct AutoSaveArgs {
  bool enabled = false;
};
json::RecordSpec kst_record(const AutoSaveArgs*);

}  // namespace kst::desktop::transfers
