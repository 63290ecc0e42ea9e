/*
 * Holds the asking side of a clip fetch by name and both sides of a usage report, as short fixed
 * sequences of frames on an open session.
 */
#include "core/lan/single_requests.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"
#include "core/lan/capped_frames.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/lan_messages.hpp"

namespace kst::lan {

json::RecordSpec kst_record(const GetByNameResponse*) {
  return json::record("GetByNameResponse", json::field("found", &GetByNameResponse::found),
                      json::field("size", &GetByNameResponse::size, json::kDefaulted));
}

Result<std::optional<Bytes>> get_by_name_client(Session& s, std::string_view name) {
  KST_TRY(auto request, json::record_to_frame(GetByNameRequest{std::string(name)}, kFrameMax, "frame too large"));
  KST_TRY_STATUS(s.send(as_bytes(request)));
  KST_TRY(const Bytes answer_frame, s.receive(kFrameMax));
  KST_TRY(const auto answer, json::record_decode<GetByNameResponse>(answer_frame));
  // No body frame follows a negative answer, so a second receive here would wait for something
  // that is not coming.
  if (!answer.found) return std::optional<Bytes>();
  KST_TRY(Bytes body, s.receive(kFrameMax));
  if (body.size() != answer.size) return lan_protocol_error("get-by-name size mismatch");
  return std::optional<Bytes>(std::move(body));
}

Status usage_frame_write(Session& s, ByteView payload) {
  // The same constant caps the reader in lan_serve_usage, so a payload that passes here fits
  // there.
  if (payload.size() > kUsageFrameMax) return lan_protocol_error("usage frame too large");
  return s.send(payload);
}

Status lan_serve_usage(Session& s, const UsageRowsSink& sink) {
  KST_TRY(const Bytes rows, lan_receive_capped(s, kUsageFrameMax, "oversized usage frame"));
  // Reached only with a complete frame; a failed read returns before the sink sees anything.
  if (sink) sink(s.peer().device, rows);
  return {};
}

}  // namespace kst::lan
