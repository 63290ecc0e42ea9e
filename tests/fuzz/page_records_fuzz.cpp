// The readers of the page arguments, pairing frames, resume answers and catalog pages over
// arbitrary bytes: never crash, and whatever reads writes back to something that reads alike.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/filesend/resume_ack.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/pairing/approver_messages.hpp"
#include "core/shared_files/catalog_records.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/shared_files/shared_files_records.hpp"

namespace {

// Decodes page, pairing, resume and catalog records, writes each accepted one back and aborts if
// the second reading differs. round_trip works from text, while from_value starts from a JSON
// value parsed once by the entry point and goes back through record_to_value, without text in
// between. Pulse takes both routes. Refused input simply ends that check.
template <class T>
void round_trip(std::string_view text) {
  const kst::Result<T> first = kst::json::record_decode<T>(text);
  if (!first.ok()) return;
  // The encoded string is a temporary that lives until the end of this statement, long enough for
  // the view passed to the decoder.
  const kst::Result<T> again = kst::json::record_decode<T>(std::string_view(kst::json::record_encode(*first)));
  if (!again.ok() || !(*again == *first)) std::abort();
}

// T is deduced from the return type of the reader, so a caller names the record once, and the same
// reader does both readings.
template <class T>
void from_value(const kst::json::Value& v, kst::Result<T> (*reader)(const kst::json::Value&)) {
  const kst::Result<T> first = reader(v);
  if (!first.ok()) return;
  const kst::Result<T> again = reader(kst::json::record_to_value(*first));
  if (!again.ok() || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<kst::pairing::HelloA>(text);
  round_trip<kst::pairing::DeliverA>(text);
  round_trip<kst::filesend::ResumeAck>(text);
  round_trip<kst::shared_files::CatalogPage>(text);
  round_trip<kst::desktop::diagnostics::Pulse>(text);
  const auto value = kst::json::parse(text);
  if (value.ok()) {
    from_value(*value, &kst::json::record_decode_value<kst::desktop::diagnostics::Pulse>);
    from_value(*value, &kst::json::record_decode_value<kst::desktop::shared_files::Configure>);
    from_value(*value, &kst::json::record_decode_value<kst::desktop::shared_files::Fetch>);
  }
  return 0;
}
