#pragma once
// The local-network rung of a direct transfer to another device: the receiver listens on a port
// of the system's choosing, announces it on multicast DNS as "_kestralon-fs._tcp" under its
// file-send fingerprint, and accepts the first sender that proves (Noise IK) one of the keys it
// expects; the sender browses for one of its candidates' fingerprints, connects and proves its
// own key. Each call has its own listener, announcement and browse, withdrawn before it returns,
// so two transfers share nothing. The authenticated stream is handed to the transfer's chunk
// transport.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "platform/mdns.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::filesend {

inline constexpr std::string_view kFilesendServiceType = "_kestralon-fs._tcp";
inline constexpr auto kLanRungAcceptWindow = std::chrono::seconds(8);
inline constexpr auto kLanRungBrowseTime = std::chrono::seconds(3);
inline constexpr auto kLanRungConnectTime = std::chrono::seconds(3);
inline constexpr auto kLanRungHandshakeRead = std::chrono::seconds(5);
inline constexpr auto kLanRungStreamTimeout = std::chrono::seconds(30);
// The fingerprint without "-" and ":" (its spaces stay).
std::string filesend_mdns_instance_name(std::string_view fingerprint);

// The receiver's announcement: instance from the fingerprint, the listener's port, TXT "fp".
Result<std::unique_ptr<platform::MdnsHandle>> filesend_mdns_advertise(platform::MdnsResponder& responder,
                                                                      std::string_view fingerprint, std::uint16_t port);

struct LanRungAnswer {
  platform::TcpAddress address;
  std::string fingerprint;
};
// The first resolved announcement whose "fp" is one of `fingerprints` (byte for byte) and that has
// an address; its IPv4 address when it lists one (the receiver's listener may be IPv4 only, and a
// link-local IPv6 answer carries no zone to dial), else its first. None by `timeout`.
std::optional<LanRungAnswer> filesend_mdns_browse(platform::MdnsResponder& responder,
                                                  const std::vector<std::string>& fingerprints,
                                                  std::chrono::milliseconds timeout);

// Receives: none at once without candidate keys; else listens, announces and accepts for up to
// 8 s, closing each connection that fails the proof or proves another key. The stream returned
// keeps 30 s time-outs, as a LAN session's, so a vanished peer cannot hold a transfer for ever.
// `peer_version` receives the direct-route version the sender named in its proof.
std::unique_ptr<platform::TcpStream> filesend_lan_receive_listen(
    platform::TcpNetwork& network, platform::MdnsResponder& responder, std::string_view own_fingerprint,
    crypto::KeyView own_secret, const std::vector<crypto::Bytes32>& candidate_keys,
    std::chrono::milliseconds window = kLanRungAcceptWindow, std::uint8_t* peer_version = nullptr);

struct LanRungCandidate {
  std::string fingerprint;
  crypto::Bytes32 public_key{};
};
// Sends: Transport "no lan peer" when nothing answered, "lan peer fp not in candidate set", Io for
// the connection, the handshake's error. The stream returned keeps 30 s time-outs; `peer_version`
// receives the direct-route version the receiver named in its proof.
Result<std::unique_ptr<platform::TcpStream>> filesend_lan_connect(platform::TcpNetwork& network,
                                                                  platform::MdnsResponder& responder,
                                                                  const std::vector<LanRungCandidate>& candidates,
                                                                  crypto::KeyView own_secret,
                                                                  std::uint8_t* peer_version = nullptr);

}  // namespace kst::desktop::filesend
