#include "desktop/peerbook/peer_records.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::peerbook {

json::EnumSpec kst_enum(const AddressSource*) { return json::enumeration("AddressSource", "mdns", "manual"); }

json::RecordSpec kst_record(const Address*) {
  using namespace kst::json;
  return record("Address", field("addr", &Address::addr), field("last_ok", &Address::last_ok),
                field("source", &Address::source, kDefaulted), field("successes", &Address::successes, kDefaulted));
}

json::RecordSpec kst_record(const PeerRecord*) {
  using namespace kst::json;
  return record("PeerRecord", field("name", &PeerRecord::name), field("addresses", &PeerRecord::addresses, kDefaulted),
                field("last_evidence", &PeerRecord::last_evidence, kDefaulted));
}

}  // namespace kst::desktop::peerbook
