#pragma once
// The records of the peer book (peers.json): each remembered LAN peer with the addresses it was found
// or reached at, so the mesh can dial a peer before multicast DNS finds it again. Times are whole
// seconds since the Unix epoch.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/json/ordered_map.hpp"

namespace kst::desktop::peerbook {

enum class AddressSource { kMdns, kManual };
json::EnumSpec kst_enum(const AddressSource*);

struct Address {
  std::string addr;           // socket address as text (IP and port)
  std::uint64_t last_ok = 0;  // last successful connection
  AddressSource source = AddressSource::kMdns;
  std::uint64_t successes = 0;

  friend bool operator==(const Address&, const Address&) = default;
};

json::RecordSpec kst_record(const Address*);

struct PeerRecord {
  std::string name;
  std::vector<Address> addresses;
  std::uint64_t last_evidence = 0;  // when the peer was last seen

  friend bool operator==(const PeerRecord&, const PeerRecord&) = default;
};

json::RecordSpec kst_record(const PeerRecord*);

// The peer book's `peers` member: read in document order; a repeated key keeps its later value.
using PeerMap = json::OrderedMap<PeerRecord>;

}  // namespace kst::desktop::peerbook
