#pragma once
// The local-network rung of an internet transfer's ladders: when both devices are on one network,
// the chunks go over the LAN rung's authenticated TCP stream (chunk frames, and from direct-route version 2
// the receiver's confirmations and acknowledgement) instead of punching through the internet. The
// listener accepts only the sending device's key.

#include <memory>
#include <string>
#include <vector>

#include "core/quic/chunk_transport.hpp"
#include "desktop/filesend/filesend_lan_rung.hpp"

namespace kst::desktop::filesend {

// The chunk transport over an authenticated LAN stream, as the direct-route version the other side named speaks.
std::unique_ptr<::kst::quic::ChunkTransport> lan_chunk_transport(std::unique_ptr<platform::TcpStream> stream,
                                                                 std::uint8_t peer_version);

// The sender's rung: browse for a candidate's fingerprint, connect, prove. `network` and
// `responder` outlive it.
std::unique_ptr<::kst::quic::RungConnector> lan_send_rung_connector(platform::TcpNetwork& network,
                                                                    platform::MdnsResponder& responder,
                                                                    std::vector<LanRungCandidate> candidates,
                                                                    const crypto::Key32& own_secret);
// The receiver's rung: listen and announce for up to 8 s; Transport "no lan peer" when no expected
// sender came.
std::unique_ptr<::kst::quic::RungConnector> lan_receive_rung_connector(platform::TcpNetwork& network,
                                                                       platform::MdnsResponder& responder,
                                                                       std::string own_fingerprint,
                                                                       const crypto::Key32& own_secret,
                                                                       std::vector<crypto::Bytes32> sender_keys);

}  // namespace kst::desktop::filesend
