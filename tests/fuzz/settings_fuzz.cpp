// The settings file and its sub-records over arbitrary bytes: never crash, and whatever reads
// writes back to a document that reads again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_records.hpp"

namespace {

// Reads the settings document and several of its sub-records from the same bytes and aborts when
// an accepted one comes back different after writing. The whole document goes through its own
// serialize and deserialize pair in the entry point, while the sub-records share round_trip and
// the generic JSON codec. Each is tried on the full input, whether or not the document as a whole
// was accepted.
template <class T>
void round_trip(std::string_view text) {
  auto r = kst::json::record_decode<T>(text);
  if (!r.ok()) return;
  auto again = kst::json::record_decode<T>(kst::json::record_encode(r.value()));
  if (!again.ok() || !(again.value() == r.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = kst::desktop::settings::deserialize_settings(text);
  if (config.ok()) {
    auto doc = kst::desktop::settings::serialize_settings(config.value());
    // The serializer may refuse a config that was read, and that is let pass; only a document it
    // does produce has to read back equal.
    if (doc.ok()) {
      auto back = kst::desktop::settings::deserialize_settings(doc.value());
      if (!back.ok() || !(back.value() == config.value())) std::abort();
    }
  }
  round_trip<kst::desktop::settings::ConfigTrustedDevice>(text);
  round_trip<kst::desktop::settings::ControlGrant>(text);
  round_trip<kst::desktop::settings::PeerControlGrant>(text);
  round_trip<kst::desktop::settings::AccountLink>(text);
  round_trip<kst::desktop::settings::SelfHealRecord>(text);
  if (auto v = kst::json::parse(text); v.ok())
    (void)kst::json::record_decode_value<kst::desktop::settings::SelfHealRecord>(v.value());
  return 0;
}
