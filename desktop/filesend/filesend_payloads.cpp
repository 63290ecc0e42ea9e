/*
 * Ties the members of the file-send payloads to the JSON names the pages exchange, and builds the
 * progress events of local-network files. Each kst_record or kst_enum takes a pointer it never
 * reads: its type alone picks the overload, so one function name serves every payload. The three
 * lan_progress functions share one helper for the fields common to all events, then set what their
 * kind adds and leave the rest at the struct's defaults.
 */
#include "desktop/filesend/filesend_payloads.hpp"

#include <utility>

#include "core/json/codec.hpp"

namespace kst::desktop::filesend {

// The quoted words are the contract with the pages: renaming a C++ member changes nothing there,
// while changing a word changes the JSON.
json::RecordSpec kst_record(const IncomingLanOffer*) {
  using namespace kst::json;
  using O = IncomingLanOffer;
  return record("IncomingLanOffer", field("transferId", &O::transfer_id), field("name", &O::name),
                field("mime", &O::mime), field("size", &O::size), field("fromName", &O::from_name));
}

json::RecordSpec kst_record(const LanFileProgressEvent*) {
  using namespace kst::json;
  using E = LanFileProgressEvent;
  return record("LanFileProgressEvent", field("direction", &E::direction), field("id", &E::id), field("kind", &E::kind),
                field("name", &E::name), field("fromName", &E::from_name), field("done", &E::done),
                field("total", &E::total), field("message", &E::message));
}

namespace {
// Leaves done, total and message alone, so an event carries 0, 0 and an empty text unless its
// caller sets them. The strings come by value and are moved onward, not copied again.
LanFileProgressEvent progress(TransferDirection direction, LanProgressKind kind, std::string id, std::string name,
                              std::string from_name) {
  LanFileProgressEvent e;
  e.direction = direction;
  e.kind = kind;
  e.id = std::move(id);
  e.name = std::move(name);
  e.from_name = std::move(from_name);
  return e;
}
}  // namespace

LanFileProgressEvent lan_progress_start(TransferDirection direction, std::string id, std::string name,
                                        std::string from_name, std::uint64_t total) {
  LanFileProgressEvent e =
      progress(direction, LanProgressKind::kStart, std::move(id), std::move(name), std::move(from_name));
  // done stays 0 from the struct, so a file of 500 bytes starts as 0 of 500.
  e.total = total;
  return e;
}

LanFileProgressEvent lan_progress_update(TransferDirection direction, std::string id, std::string name,
                                         std::string from_name, std::uint64_t done, std::uint64_t total) {
  LanFileProgressEvent e =
      progress(direction, LanProgressKind::kProgress, std::move(id), std::move(name), std::move(from_name));
  // Both figures go out as given; keeping done within total is up to the caller.
  e.done = done;
  e.total = total;
  return e;
}

LanFileProgressEvent lan_progress_error(TransferDirection direction, std::string id, std::string name,
                                        std::string from_name, std::string message) {
  LanFileProgressEvent e =
      progress(direction, LanProgressKind::kError, std::move(id), std::move(name), std::move(from_name));
  // The event does not tell how far the file came, so a page that wants to show it has to remember
  // the last progress event.
  e.message = std::move(message);
  return e;
}

json::RecordSpec kst_record(const InternetOffer*) {
  using namespace kst::json;
  using O = InternetOffer;
  return record("InternetOffer", field("transferId", &O::transfer_id), field("fromEmail", &O::from_email),
                field("fromAccount", &O::from_account), field("sizeBucket", &O::size_bucket),
                field("filename", &O::filename), field("size", &O::size));
}

json::RecordSpec kst_record(const FilesendTransfer*) {
  using namespace kst::json;
  using T = FilesendTransfer;
  // Direction, status and transport are plain strings here, not enums, so no table checks their
  // words; whoever fills the row has to use those listed at the struct.
  return record("FilesendTransfer", field("transferId", &T::transfer_id), field("direction", &T::direction),
                field("peerEmail", &T::peer_email), field("filename", &T::filename), field("status", &T::status),
                field("error", &T::error), field("updatedAt", &T::updated_at), field("bytes", &T::bytes),
                field("transport", &T::transport), field("path", &T::path), field("progressSent", &T::progress_sent),
                field("progressTotal", &T::progress_total));
}

json::RecordSpec kst_record(const FilesendPrivacy*) {
  using namespace kst::json;
  return record("FilesendPrivacy", field("mode", &FilesendPrivacy::mode),
                field("perContact", &FilesendPrivacy::per_contact));
}

json::RecordSpec kst_record(const FilesendSendArgs*) {
  using namespace kst::json;
  using A = FilesendSendArgs;
  return record("FilesendSendArgs", field("toEmail", &A::to_email), field("paths", &A::paths),
                field("toDeviceId", &A::to_device_id, kDefaulted));
}

json::RecordSpec kst_record(const FilesendRespondArgs*) {
  using namespace kst::json;
  using A = FilesendRespondArgs;
  return record("FilesendRespondArgs", field("transferId", &A::transfer_id), field("accept", &A::accept),
                field("trustSender", &A::trust_sender, kDefaulted));
}

}  // namespace kst::desktop::filesend

namespace kst::desktop::filesend {

// Only their position ties the words to the enumerators (kSend to "send", kReceive to "receive"),
// so a new enumerator needs its word at the same place.
json::EnumSpec kst_enum(const TransferDirection*) { return json::enumeration("TransferDirection", "send", "receive"); }

json::EnumSpec kst_enum(const LanProgressKind*) {
  return json::enumeration("LanProgressKind", "start", "progress", "error");
}

}  // namespace kst::desktop::filesend
