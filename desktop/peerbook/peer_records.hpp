#pragma once
// The records of the peer book (peers.json): each remembered LAN peer with the addresses it was found
// or reached at, so the mesh can dial a peer before multicast DNS finds it again. Times are whole
// seconds since the Unix epoch.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::desktop::peerbook {

enum class AddressSource { kMdns, kManual };
inline json::EnumSpec kst_enum(const AddressSource*) { return json::enumeration("AddressSource", "mdns", "manual"); }

struct Address {
  std::string addr;           // socket address as text (IP and port)
  std::uint64_t last_ok = 0;  // last successful connection
  AddressSource source = AddressSource::kMdns;
  std::uint64_t successes = 0;

  friend bool operator==(const Address&, const Address&) = default;
};

inline json::RecordSpec kst_record(const Address*) {
  using namespace kst::json;
  return record("Address", field("addr", &Address::addr), field("last_ok", &Address::last_ok),
                field("source", &Address::source, kDefaulted), field("successes", &Address::successes, kDefaulted));
}

struct PeerRecord {
  std::string name;
  std::vector<Address> addresses;
  std::uint64_t last_evidence = 0;  // when the peer was last seen

  friend bool operator==(const PeerRecord&, const PeerRecord&) = default;
};

inline json::RecordSpec kst_record(const PeerRecord*) {
  using namespace kst::json;
  return record("PeerRecord", field("name", &PeerRecord::name), field("addresses", &PeerRecord::addresses, kDefaulted),
                field("last_evidence", &PeerRecord::last_evidence, kDefaulted));
}

// The peer book's `peers` member: read in document order; a repeated key keeps its later value.
using PeerMap = json::OrderedMap<PeerRecord>;

}  // namespace kst::desktop::peerbook
