/*
 * Sets up the GnuTLS credentials and sessions that carry the TLS handshake of a QUIC connection. A
 * TlsCredentials object comes first; session_for then builds a session that points at it, and
 * since GnuTLS keeps only that pointer, the credentials must outlive the session. Both roles share
 * session_for and differ in the init flag, the ngtcp2 set-up call and the server name. A failing
 * step returns a transport error, and the owning objects free what was allocated by then. The
 * exporter and the agreed protocol are read from the session once the handshake has produced them.
 */
#include "core/quic/quic_tls.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <ctime>
#include <string>

#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"

namespace kst::quic {
namespace {

// TLS 1.3 only (QUIC has no other); the middlebox compatibility mode has no place in QUIC.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

Error tls_error(std::string_view step, int rv) {
  return core_error(CoreError::transport(std::string(step) + ": " + gnutls_strerror(rv)));
}

// Frees what GnuTLS allocated for one certificate once it was copied into the credential.
struct CertParts {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // A handle stays null until its init call ran, so an early return from self_signed_into frees
  // just the parts that exist.
  ~CertParts() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

// Fills `cred` with a new key and certificate. The steps are chained on rv: after the first
// failure the later calls are skipped, and that first code is the one reported.
Status self_signed_into(gnutls_certificate_credentials_t cred) {
  const auto fail = [](int rv) { return tls_error("self-signed cert generation failed", rv); };
  CertParts parts;
  int rv = gnutls_x509_privkey_init(&parts.key);
  if (rv == 0)
    rv = gnutls_x509_privkey_generate(parts.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv == 0) rv = gnutls_x509_crt_init(&parts.crt);
  if (rv != 0) return fail(rv);
  std::array<std::uint8_t, 16> serial{};
  KST_TRY_STATUS(crypto::random_fill(serial));
  // DER integers are signed, so a set top bit would make the number negative: a first byte of 0x9c
  // becomes 0x1c.
  serial[0] &= 0x7f;  // a positive serial number
  const std::time_t now = std::time(nullptr);
  rv = gnutls_x509_crt_set_version(parts.crt, 3);
  if (rv == 0) rv = gnutls_x509_crt_set_serial(parts.crt, serial.data(), serial.size());
  // The validity starts 3600 s in the past, so a clock up to an hour slow still finds the
  // certificate valid; with the 7 days ahead it spans 169 hours.
  if (rv == 0) rv = gnutls_x509_crt_set_activation_time(parts.crt, now - 3600);
  if (rv == 0) rv = gnutls_x509_crt_set_expiration_time(parts.crt, now + 7 * 24 * 3600);
  if (rv == 0) rv = gnutls_x509_crt_set_subject_alt_name(parts.crt, GNUTLS_SAN_DNSNAME, "l", 1, GNUTLS_FSAN_SET);
  if (rv == 0) rv = gnutls_x509_crt_set_key(parts.crt, parts.key);
  // Issuer and subject are the same certificate, which makes it self-signed. Signing comes last
  // because the signature covers the fields set above; a later change would invalidate it.
  if (rv == 0) rv = gnutls_x509_crt_sign2(parts.crt, parts.crt, parts.key, GNUTLS_DIG_SHA256, 0);
  if (rv != 0) return fail(rv);
  rv = gnutls_certificate_set_x509_key(cred, &parts.crt, 1, parts.key);
  if (rv != 0) return tls_error("tls server credentials", rv);
  return {};
}

// Configures the session in `slot`, which is the session_ field of the object `out` owns. On an
// error return `out` is destroyed and its destructor releases the half-built session, so no step
// needs its own clean-up.
Result<std::unique_ptr<TlsSession>> session_for(bool server, const TlsCredentials& cred, std::string_view alpn,
                                                void* conn_ref, std::unique_ptr<TlsSession> out,
                                                gnutls_session_t& slot) {
  const std::string_view side = server ? "tls server session" : "tls client session";
  // QUIC does not use TLS's EndOfEarlyData message, hence the extra flag.
  int rv = gnutls_init(&slot, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return tls_error(side, rv);
  // Connects the session to ngtcp2, which moves handshake bytes and traffic secrets itself instead
  // of using TLS records. These helpers do not return a GnuTLS error code, so the failure below
  // has a fixed text rather than gnutls_strerror.
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(slot)
              : ngtcp2_crypto_gnutls_configure_client_session(slot);
  if (rv != 0) return core_error(CoreError::transport(std::string(side) + ": quic crypto set-up refused"));
  rv = gnutls_priority_set_direct(slot, kPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(slot, GNUTLS_CRD_CERTIFICATE, cred.get());
  if (rv != 0) return tls_error(side, rv);
  // Only the pointer is stored: what it refers to must stay valid and in place while the handshake
  // can still run callbacks.
  gnutls_session_set_ptr(slot, conn_ref);
  // The datum type wants a mutable pointer, hence the const_cast; the explicit size means `alpn`
  // needs no terminating zero.
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  // Mandatory on both sides: a peer that offers (or picks) no protocol of ours is refused.
  rv = gnutls_alpn_set_protocols(slot, &proto, 1, GNUTLS_ALPN_MANDATORY);
  if (rv == 0 && !server) rv = gnutls_server_name_set(slot, GNUTLS_NAME_DNS, "l", 1);
  if (rv != 0) return tls_error(side, rv);
  return out;
}

}  // namespace

TlsCredentials::~TlsCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<std::unique_ptr<TlsCredentials>> TlsCredentials::client() {
  auto out = std::make_unique<TlsCredentials>();
  if (const int rv = gnutls_certificate_allocate_credentials(&out->cred_); rv != 0)
    return tls_error("tls client credentials", rv);
  return out;
}

Result<std::unique_ptr<TlsCredentials>> TlsCredentials::server_self_signed() {
  auto out = std::make_unique<TlsCredentials>();
  if (const int rv = gnutls_certificate_allocate_credentials(&out->cred_); rv != 0)
    return tls_error("tls server credentials", rv);
  // `out` already owns the allocated credential here, so a failed key or certificate frees it on
  // the way out.
  KST_TRY_STATUS(self_signed_into(out->cred_));
  return out;
}

TlsSession::~TlsSession() {
  if (session_) gnutls_deinit(session_);
}

Result<std::unique_ptr<TlsSession>> TlsSession::client(const TlsCredentials& cred, std::string_view alpn,
                                                       void* conn_ref) {
  auto out = std::make_unique<TlsSession>();
  // The reference must be taken before `out` is moved. It stays valid afterwards because the move
  // passes on the pointer while the TlsSession itself stays where it is on the heap.
  auto& slot = out->session_;
  return session_for(false, cred, alpn, conn_ref, std::move(out), slot);
}

Result<std::unique_ptr<TlsSession>> TlsSession::server(const TlsCredentials& cred, std::string_view alpn,
                                                       void* conn_ref) {
  auto out = std::make_unique<TlsSession>();
  auto& slot = out->session_;
  return session_for(true, cred, alpn, conn_ref, std::move(out), slot);
}

// Both ends must ask with the same label and the same size: TLS 1.3 mixes the length into the
// derivation, so a 16-byte value is not the first half of a 32-byte one.
Result<Bytes> TlsSession::exporter(std::string_view label, std::size_t size) const {
  Bytes out(size);
  const int rv =
      gnutls_prf_rfc5705(session_, label.size(), label.data(), 0, nullptr, size, reinterpret_cast<char*>(out.data()));
  if (rv != 0) return tls_error("tls exporter", rv);
  return out;
}

std::string TlsSession::alpn() const {
  gnutls_datum_t got{};
  // The name GnuTLS returns belongs to the session, so it is copied into the string; a non-zero
  // result means nothing was agreed and gives an empty string.
  if (gnutls_alpn_get_selected_protocol(session_, &got) != 0) return {};
  return std::string(reinterpret_cast<const char*>(got.data), got.size);
}

}  // namespace kst::quic
