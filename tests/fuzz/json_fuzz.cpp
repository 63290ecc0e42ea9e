// The JSON reader and the record codecs over arbitrary bytes: never crash, never leak, and whatever
// reads writes back to text that reads again to the same result.
#include <cstdint>
#include <cstdlib>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "tests/core/json/test_records.hpp"

namespace {

using namespace kst::json::test;

// Checks that the JSON reader, the two writers and the record codecs agree with each other on one
// input. The entry point first takes a parsed value through compact and indented text and back,
// then runs round_trip for each test record type over the same bytes. round_trip compares the
// compact encodings of the first and second decode, so a record type needs no operator== to be
// listed.
template <class T>
void round_trip(std::string_view text, const kst::json::Value* parsed) {
  auto r = kst::json::record_decode<T>(text);
  if (r.ok()) {
    const std::string once = kst::json::record_encode(*r);
    auto again = kst::json::record_decode<T>(once);
    if (!again.ok() || kst::json::record_encode(*again) != once) std::abort();
    if (!kst::json::record_decode<T>(kst::json::record_encode_pretty(*r)).ok()) std::abort();
  } else if (!kst::json::decode_error_of(r.error())) {
    // A decoder may refuse the input, but only with an error that decode_error_of recognises.
    std::abort();
  }
  if (parsed) (void)kst::json::record_decode_value<T>(*parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = kst::json::parse(text);
  if (v.ok()) {
    const std::string compact = kst::json::write(*v);
    auto again = kst::json::parse(compact);
    // Compared as values, not as text, because the input may have spacing that the compact form
    // drops.
    if (!again.ok() || !(*again == *v)) std::abort();
    auto pretty = kst::json::parse(kst::json::write_pretty(*v));
    if (!pretty.ok() || !(*pretty == *v)) std::abort();
  }
  // Taken after the value checks and null when parsing failed; round_trip then skips the value
  // decoder.
  const kst::json::Value* parsed = v.ok() ? &*v : nullptr;
  round_trip<Hello>(text, parsed);
  round_trip<Wrap>(text, parsed);
  round_trip<Job>(text, parsed);
  round_trip<Sizes>(text, parsed);
  round_trip<Strict>(text, parsed);
  round_trip<SyncFrame>(text, parsed);
  round_trip<HealOutcome>(text, parsed);
  round_trip<LookupResponse>(text, parsed);
  round_trip<std::vector<ClipHeader>>(text, parsed);
  return 0;
}
