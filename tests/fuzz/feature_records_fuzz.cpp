// The records of file offers, contacts, usage, share links, the outbox, WebDAV credentials,
// folder-sync jobs, the peer book, shared-files settings and the front-end status over arbitrary
// bytes: never crash, fail only with a decode error, and whatever reads writes back to text that
// reads again to the same record. The host-name and tray-slot parsers take the same bytes.
#include <cstdint>
#include <cstdlib>

#include "core/filesend/file_offer_header.hpp"
#include "core/filesend/manifest.hpp"
#include "core/filesend/usage_records.hpp"
#include "core/foldersync/job_records.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/shared_files/email_outbox.hpp"
#include "core/shared_files/share_links.hpp"
#include "core/shared_files/shared_files_settings.hpp"
#include "core/storage/webdav_secrets.hpp"
#include "core/web/web_status.hpp"
#include "desktop/commands/status_records.hpp"
#include "desktop/contacts/contact_records.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/peerbook/peer_records.hpp"
#include "desktop/settings/host_name_words.hpp"
#include "desktop/shell/tray_slots.hpp"
#include "desktop/usage/usage_row.hpp"

namespace {

// Reads one input as each of a list of record types and aborts when a record that decoded does not
// survive being written and read again. The entry point parses the text once as JSON and hands
// round_trip both the text and the parsed value, so the two decoding paths run on the same bytes.
// Records are compared through same, which takes WebDAV credentials field by field and leaves
// other types to their own ==. Decoded offers and job specs then go through further calls, and the
// raw text through a few small parsers.
bool same(const kst::storage::WebdavSecrets& a, const kst::storage::WebdavSecrets& b) {
  return a.url == b.url && a.user == b.user && a.pass == b.pass;
}
// Overload resolution prefers the plain function above for WebdavSecrets, so this one serves the
// other types, vectors included. A type added to the list needs operator== or its own overload
// ahead of round_trip.
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

// A refused input is fine as long as decode_error_of recognises the error; another kind of error
// aborts. With a null parsed only the text path runs. The value path checks just the kind of
// error, not the record.
template <class T>
void round_trip(std::string_view text, const kst::json::Value* parsed) {
  auto r = kst::json::record_decode<T>(text);
  if (r.ok()) {
    auto once = kst::json::record_encode_checked(*r);
    if (!once.ok()) std::abort();  // decoded text is UTF-8, so every path is too
    auto again = kst::json::record_decode<T>(*once);
    if (!again.ok() || !same(*again, *r)) std::abort();
    // The indented text is judged by the record it gives, not against the compact text, so a
    // difference in layout alone never aborts.
    auto pretty = kst::json::record_decode<T>(kst::json::record_encode_pretty(*r));
    if (!pretty.ok() || !same(*pretty, *r)) std::abort();
  } else if (!kst::json::decode_error_of(r.error())) {
    std::abort();
  }
  if (parsed) {
    auto v = kst::json::record_decode_value<T>(*parsed);
    if (!v.ok() && !kst::json::decode_error_of(v.error())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = kst::json::parse(text);
  // Points into v, which therefore has to outlive the calls below. Text that is not JSON gives
  // null and is still tried by the text decoders.
  const kst::json::Value* parsed = v.ok() ? &*v : nullptr;

  round_trip<kst::filesend::FileOfferHeader>(text, parsed);
  round_trip<kst::filesend::Manifest>(text, parsed);
  round_trip<kst::filesend::Usage>(text, parsed);
  round_trip<kst::desktop::contacts::ContactListWire>(text, parsed);
  round_trip<std::vector<kst::desktop::usage::UsageRow>>(text, parsed);
  round_trip<kst::shared_files::ShareLinksFile>(text, parsed);
  round_trip<kst::shared_files::OutboxEntry>(text, parsed);
  round_trip<kst::shared_files::Settings>(text, parsed);
  round_trip<kst::storage::WebdavSecrets>(text, parsed);
  round_trip<kst::foldersync::JobSpec>(text, parsed);
  round_trip<kst::foldersync::JobRun>(text, parsed);
  round_trip<kst::desktop::peerbook::PeerMap>(text, parsed);
  round_trip<kst::web::WebStatusReply>(text, parsed);
  round_trip<std::vector<kst::desktop::commands::PeerView>>(text, parsed);
  round_trip<std::vector<kst::desktop::diagnostics::ReliabilityCounter>>(text, parsed);

  if (auto offer = kst::filesend::file_offer_header_deserialize(text); offer.ok()) {
    (void)kst::filesend::file_offer_check(*offer);
  }
  if (auto spec = kst::json::record_decode<kst::foldersync::JobSpec>(text); spec.ok()) {
    (void)kst::foldersync::job_trigger_period_s(*spec);
  }
  (void)kst::shared_files::outbox_id_valid(text);
  // The separators must be gone from the words: for a text like "my-host_1", a returned word
  // "my-host" would abort.
  for (const std::string& word : kst::desktop::settings::host_name_words(text))
    if (word.empty() || word.find_first_of("-_") != std::string::npos) std::abort();
  // An accepted text must be exactly the id of the slot it yields, so a parser that tolerated an
  // extra space or leading zero would abort here. Text that names no slot gives no index and is
  // skipped.
  if (auto i = kst::desktop::shell::tray_clip_slot_index(text);
      i && kst::desktop::shell::tray_clip_slot_item(*i).id != text)
    std::abort();
  if (auto i = kst::desktop::shell::tray_send_slot_index(text);
      i && kst::desktop::shell::tray_send_slot_item(*i).id != text)
    std::abort();
  return 0;
}
