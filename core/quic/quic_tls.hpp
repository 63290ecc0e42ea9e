#pragma once
// The TLS half of a file-route QUIC connection (GnuTLS through ngtcp2's crypto helper). TLS only
// encrypts the path: the opening side accepts any certificate, since the devices prove themselves
// with their static keys inside the stream, and that proof is tied to this TLS session by an
// exporter value (quic_transport.hpp), so a relay in the middle cannot pass it on.

#include <gnutls/gnutls.h>

#include <memory>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::quic {

// A certificate credential: empty for the opening side, a fresh ECDSA P-256 key and a self-signed
// certificate for the name "l" on the accepting side.
class TlsCredentials {
 public:
  TlsCredentials() = default;
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
  ~TlsCredentials();
  gnutls_certificate_credentials_t get() const { return cred_; }

  // Transport "tls client credentials: ..." when GnuTLS refuses.
  static Result<std::unique_ptr<TlsCredentials>> client();
  // Transport "self-signed cert generation failed: ..." for the key or certificate.
  static Result<std::unique_ptr<TlsCredentials>> server_self_signed();

 private:
  gnutls_certificate_credentials_t cred_ = nullptr;
};

class TlsSession {
 public:
  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession();
  gnutls_session_t get() const { return session_; }

  // A QUIC client (or server) session offering only `alpn`, TLS 1.3, with `conn_ref` as the
  // pointer ngtcp2's crypto callbacks use to find the connection.
  static Result<std::unique_ptr<TlsSession>> client(const TlsCredentials& cred, std::string_view alpn, void* conn_ref);
  static Result<std::unique_ptr<TlsSession>> server(const TlsCredentials& cred, std::string_view alpn, void* conn_ref);

  // The TLS exporter value (RFC 8446 section 7.5) of `label` with an empty context.
  Result<Bytes> exporter(std::string_view label, std::size_t size) const;
  // The protocol both ends agreed on; empty before the handshake.
  std::string alpn() const;

 private:
  gnutls_session_t session_ = nullptr;
};

}  // namespace kst::quic
