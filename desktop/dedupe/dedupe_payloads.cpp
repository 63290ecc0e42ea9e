/*
 * Ties the finder's two progress events and its removal result to the JSON keys its page reads;
 * dedupe_commands.cpp encodes the progress structs through these overloads, so a changed key
 * string has to be matched by the page.
 */
#include "desktop/dedupe/dedupe_payloads.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::dedupe {

json::RecordSpec kst_record(const DedupeScanProgress*) {
  using namespace kst::json;
  return record("DedupeScanProgress", field("scanned", &DedupeScanProgress::scanned),
                field("total", &DedupeScanProgress::total));
}

json::RecordSpec kst_record(const DedupeDeleteProgress*) {
  using namespace kst::json;
  return record("DedupeDeleteProgress", field("done", &DedupeDeleteProgress::done),
                field("total", &DedupeDeleteProgress::total));
}

json::RecordSpec kst_record(const DedupeDeleteResult*) {
  using namespace kst::json;
  return record("DedupeDeleteResult", field("deleted", &DedupeDeleteResult::deleted),
                field("failed", &DedupeDeleteResult::failed));
}

}  // namespace kst::desktop::dedupe
