#pragma once
// A proven QUIC route of a file transfer: the connection, its stream, and the Noise proof run on
// that stream right after it opened. The proof's prologue carries a TLS exporter value of this
// very connection, so a relay that ends one connection with each device and passes the Noise
// messages between them fails the proof: each of its two connections has its own value.

#include <memory>
#include <string_view>

#include "core/base/byte_stream.hpp"
#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/quic/quic_connection.hpp"
#include "core/quic/quic_settings.hpp"

namespace kst::quic {

inline constexpr std::string_view kProofBindingLabel = "EXPORTER-kestralon-filesend-proof";
inline constexpr std::size_t kProofBindingSize = 32;

struct QuicTransport {
  std::unique_ptr<QuicConnection> connection;
  bool accepted = false;          // the accepting side (QUIC server, Noise responder)
  std::uint8_t peer_version = 1;  // the other side's direct-route version, named in its proof
  ByteStream& stream() { return connection->stream(); }
};

struct AcceptedQuic {
  QuicTransport transport;
  crypto::Bytes32 initiator_public{};  // the caller compares it with the key it expects
};

// Opens the connection and proves both ends. A failed proof closes the connection with
// "handshake failed" and gives the proof's error (AuthFailed, LanProtocol or Io).
Result<QuicTransport> quic_connect_blocking(std::unique_ptr<DatagramSocket> socket, const UdpAddress& peer,
                                            crypto::KeyView own_secret, const crypto::Bytes32& peer_public,
                                            const QuicSettings& settings = {});
Result<AcceptedQuic> quic_accept_blocking(std::unique_ptr<DatagramSocket> socket, crypto::KeyView own_secret,
                                          const QuicSettings& settings = {});

}  // namespace kst::quic
