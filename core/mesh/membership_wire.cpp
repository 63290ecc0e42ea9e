#include "core/mesh/membership_wire.hpp"

#include <limits>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::mesh {

json::RecordSpec kst_record(const WireAdmission*) {
  using namespace kst::json;
  return record("WireAdmission", field("seen", &WireAdmission::seen, kDefaulted | kSkipIfDefault),
                field("issuer", &WireAdmission::issuer), field("name", &WireAdmission::name, kDefaulted));
}

json::RecordSpec kst_record(const WireEntry*) {
  using namespace kst::json;
  return record("WireEntry", field("id", &WireEntry::id),
                field("device_pub", &WireEntry::device_pub, kDefaulted | kSkipIfDefault),
                field("removals", &WireEntry::removals, kDefaulted | kSkipIfDefault),
                field("admission", &WireEntry::admission, kDefaulted | kSkipIfNone));
}

json::RecordSpec kst_record(const WireSnapshot*) {
  using namespace kst::json;
  return record("WireSnapshot", field("v", &WireSnapshot::v), field("entries", &WireSnapshot::entries));
}

std::string wire_snapshot_serialize(const WireSnapshot& s) { return json::record_encode(s); }

Result<WireSnapshot> wire_snapshot_deserialize(ByteView bytes) { return json::record_decode<WireSnapshot>(bytes); }

namespace {

std::uint64_t seen_sum(const WireAdmission& a) {
  std::uint64_t sum = 0;
  for (const auto& [id, n] : a.seen) {
    if (n > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
    sum += n;
  }
  return sum;
}

// Negative, zero or positive as a is below, equal to or above b.
int admission_compare(const WireAdmission& a, const WireAdmission& b) {
  const std::uint64_t sa = seen_sum(a), sb = seen_sum(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  auto ia = a.seen.begin(), ib = b.seen.begin();
  for (; ia != a.seen.end() && ib != b.seen.end(); ++ia, ++ib) {
    if (const int c = ia->first.compare(ib->first); c != 0) return c;
    if (ia->second != ib->second) return ia->second < ib->second ? -1 : 1;
  }
  if (ia != a.seen.end()) return 1;
  if (ib != b.seen.end()) return -1;
  if (const int c = a.issuer.compare(b.issuer); c != 0) return c;
  return a.name.compare(b.name);
}

}  // namespace

std::optional<WireAdmission> admission_pick_dominant(const std::optional<WireAdmission>& current,
                                                     const std::optional<WireAdmission>& incoming) {
  if (!current) return incoming;
  if (!incoming) return current;
  return admission_compare(*incoming, *current) > 0 ? incoming : current;
}

}  // namespace kst::mesh
