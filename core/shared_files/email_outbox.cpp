/*
 * Checks outbox ids against a fixed ASCII alphabet and maps an outbox entry to its JSON keys.
 */
#include "core/shared_files/email_outbox.hpp"

#include "core/json/codec.hpp"

namespace kst::shared_files {

bool outbox_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Spelled-out ranges keep the answer independent of the locale, which std::isalnum would not;
    // bytes of UTF-8 letters such as "é" fail here.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kst::shared_files

namespace kst::shared_files {

json::RecordSpec kst_record(const OutboxEntry*) {
  using namespace kst::json;
  using E = OutboxEntry;
  return record("OutboxEntry", field("id", &E::id), field("to_email", &E::to_email), field("paths", &E::paths),
                field("queued_at_ms", &E::queued_at_ms), field("attempts", &E::attempts, kDefaulted));
}

}  // namespace kst::shared_files
