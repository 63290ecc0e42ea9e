/*
 * Opens or accepts a QUIC connection and runs the Noise proof on its stream before handing it out.
 * Both functions take the same path: connection, exporter value, proof, then a QuicTransport that
 * owns the connection and carries the version the peer named.
 */
#include "core/quic/quic_transport.hpp"

#include "core/filesend/handshake.hpp"

namespace kst::quic {
namespace {

constexpr std::string_view kHandshakeFailed = "handshake failed";
constexpr std::uint8_t kOwnVersion[1] = {filesend::kDirectRouteVersion};

// Shared by both roles, since the proof succeeds only if the two ends bind it to the same bytes.
Result<Bytes> proof_binding(const QuicConnection& c) { return c.exporter(kProofBindingLabel, kProofBindingSize); }

}  // namespace

Result<QuicTransport> quic_connect_blocking(std::unique_ptr<DatagramSocket> socket, const UdpAddress& peer,
                                            crypto::KeyView own_secret, const crypto::Bytes32& peer_public,
                                            const QuicSettings& settings) {
  KST_TRY(auto conn, QuicConnection::connect(std::move(socket), peer, settings));
  KST_TRY(const Bytes binding, proof_binding(*conn));
  Bytes named;
  if (auto proof = filesend::lan_noise_initiator(conn->stream(), own_secret, peer_public, binding, kOwnVersion, &named);
      !proof.ok()) {
    // Closing explicitly lets the peer learn the reason; destroying the connection alone would
    // send it nothing.
    conn->close(kHandshakeFailed);
    return proof.error();
  }
  return QuicTransport{std::move(conn), false, filesend::direct_route_version_of(named)};
}

Result<AcceptedQuic> quic_accept_blocking(std::unique_ptr<DatagramSocket> socket, crypto::KeyView own_secret,
                                          const QuicSettings& settings) {
  KST_TRY(auto conn, QuicConnection::accept(std::move(socket), settings));
  KST_TRY(const Bytes binding, proof_binding(*conn));
  Bytes named;
  // No expected initiator key is passed in; the key the proof yields is returned as
  // initiator_public.
  auto proof = filesend::lan_noise_responder(conn->stream(), own_secret, {}, binding, kOwnVersion, &named);
  if (!proof.ok()) {
    conn->close(kHandshakeFailed);
    return proof.error();
  }
  return AcceptedQuic{QuicTransport{std::move(conn), true, filesend::direct_route_version_of(named)}, *proof};
}

}  // namespace kst::quic
