// Every decoder of the LAN, mesh, pairing, shared-files and input-sharing records over arbitrary
// bytes: none may crash, and whatever decodes must write out and read back as the same record.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/control/workspace.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "core/mesh/socket_address.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/shared_files/envelope.hpp"
#include "core/shared_files/share_messages.hpp"
#include "desktop/control/control_records.hpp"

namespace {

// Runs each record decoder on the same input and aborts if an accepted record changes when encoded
// and decoded again. check takes decoders that read bytes and check_record names a record type to
// decode from text; both end in round_trips, which ignores a failed result. The entry point also
// passes decoded hellos and socket addresses to the functions that judge them, and finally tries
// the readers that start from a parsed JSON value.
template <class T>
void round_trips(const kst::Result<T>& r) {
  if (!r.ok()) return;
  auto again = kst::json::record_decode<T>(kst::json::record_encode(*r));
  if (!again.ok() || !(*again == *r)) std::abort();
}

// The decoder is used for the first reading only; round_trips reads the encoded text back with the
// generic record_decode, so a record must be acceptable to both.
template <class T>
void check(kst::Result<T> (*decode)(kst::ByteView), kst::ByteView in) {
  round_trips(decode(in));
}

template <class T>
void check_record(std::string_view in) {
  round_trips(kst::json::record_decode<T>(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kst;
  const ByteView in(data, size);
  // The same input seen as text, for the decoders that do not take bytes.
  const std::string_view text = as_text(in);

  check(&lan::hello_deserialize, in);
  check(&lan::challenge_deserialize, in);
  check(&lan::auth_proof_deserialize, in);
  check(&lan::get_vault_meta_request_deserialize, in);
  check(&lan::intent_deserialize, in);
  check(&lan::clip_meta_deserialize, in);
  check(&lan::ack_deserialize, in);
  check(&lan::have_list_deserialize, in);
  check(&lan::sync_frame_deserialize, in);
  check(&lan::get_by_name_request_deserialize, in);
  check(&lan::mode_event_deserialize, in);
  check(&lan::deletes_page_read, in);
  check(&lan::deletes_ack_read, in);
  check(&lan::control_grant_notice_read, in);
  (void)lan::markers_read(in, "peer", 1'700'000'000'000);
  // Decoded once more because check keeps its result to itself. The verdicts are dropped: these
  // calls are only there to run on whatever hello the bytes can produce.
  if (auto h = lan::hello_deserialize(in); h.ok()) {
    (void)lan::hello_check(*h);
    (void)lan::announced_device_key(h->device_pub, h->v);
  }

  check(&mesh::joiner_seen_deserialize, in);
  check(&mesh::members_request_deserialize, in);
  check(&mesh::members_reply_deserialize, in);
  check(&mesh::members_hints_deserialize, in);
  check(&mesh::addr_hint_deserialize, in);
  check(&mesh::hint_addr_deserialize, in);
  check(&mesh::joiner_seen_read, in);
  check(&mesh::members_request_read, in);
  check(&mesh::members_reply_read, in);
  check(&mesh::members_hints_read, in);
  (void)mesh::parse_ip_address(text);
  // Only text that parses as a socket address gets as far as the LAN test.
  if (auto a = mesh::parse_socket_address(text)) (void)mesh::is_lan_socket_addr(*a);

  check(&pairing::pair_request_deserialize, in);

  check(&shared_files::envelope_deserialize, in);

  check_record<control::Workspace>(text);
  check_record<control::Participant>(text);
  check_record<control::Placement>(text);
  check_record<control::BoundaryLink>(text);
  check_record<control::DisplayDescriptor>(text);
  check_record<control::EdgeMapping>(text);
  check_record<control::DisplayEdge>(text);
  check(&control::display_list_read, in);

  // The readers of already parsed values.
  if (auto v = json::parse(text); v.ok()) {
    // Starts from the value, but round_trips still writes the envelope as text and reads it from
    // there.
    round_trips(shared_files::envelope_from_json_value(*v));
    (void)json::record_decode_value<shared_files::Request>(*v);
    (void)json::record_decode_value<shared_files::Response>(*v);
    (void)lan::sync_frame_tag_visit(*v);
    if (auto w = json::record_decode_value<desktop::control::WorkspaceInput>(*v); w.ok()) {
      auto again = json::record_decode_value<desktop::control::WorkspaceInput>(*json::parse(json::record_encode(*w)));
      // A scale that is not finite is written as null and cannot come back; anything else must.
      bool finite = true;
      // One such scale exempts the whole workspace: scales of 1.0 and infinity give false and skip
      // the comparison. With no placements the flag stays true and the records must match.
      for (const auto& p : w->placements) finite = finite && std::isfinite(p.scale);
      if (finite && (!again.ok() || !(*again == *w))) std::abort();
    }
  }
  return 0;
}
