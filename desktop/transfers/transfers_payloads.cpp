/*
 * Ties each record's page-side key to its C++ member, so a command's JSON such as "transferId"
 * lands in transfer_id. The pointer parameter is unnamed and never read; its type alone picks the
 * overload.
 */
#include "desktop/transfers/transfers_payloads.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::transfers {

using namespace kst::json;

RecordSpec kst_record(const TransferIdArgs*) {
  return record("TransferIdArgs", field("transferId", &TransferIdArgs::transfer_id));
}

RecordSpec kst_record(const TransfersSendArgs*) {
  using A = TransfersSendArgs;
  return record("TransfersSendArgs", field("targetDeviceId", &A::target_device_id), field("paths", &A::paths));
}

// search() hands all three values unchanged to the history query.
RecordSpec kst_record(const TransfersSearchArgs*) {
  using A = TransfersSearchArgs;
  return record("TransfersSearchArgs", field("query", &A::query), field("limit", &A::limit),
                field("offset", &A::offset));
}

RecordSpec kst_record(const TransferIdsArgs*) { return record("TransferIdsArgs", field("ids", &TransferIdsArgs::ids)); }

RecordSpec kst_record(const ReceivedPathArgs*) {
  return record("ReceivedPathArgs", field("path", &ReceivedPathArgs::path));
}

RecordSpec kst_record(const PrivacyArgs*) {
  return record("PrivacyArgs", field("mode", &PrivacyArgs::mode), field("perContact", &PrivacyArgs::per_contact));
}

// Same keys as PrivacyArgs, so a page can send back what it read; rename a key in both.
RecordSpec kst_record(const PrivacyView*) {
  return record("PrivacyView", field("mode", &PrivacyView::mode), field("perContact", &PrivacyView::per_contact));
}

// The mode is an enum here, unlike the privacy texts, so set_receiving_mode() checks no word
// itself.
RecordSpec kst_record(const ReceivingModeArgs*) {
  return record("ReceivingModeArgs", field("mode", &ReceivingModeArgs::mode));
}

RecordSpec kst_record(const AutoSaveArgs*) { return record("AutoSaveArgs", field("enabled", &AutoSaveArgs::enabled)); }

}  // namespace kst::desktop::transfers
