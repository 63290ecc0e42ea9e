/*
 * Turns small seeds into repeatable keys, credentials and randomness, so both ends of an
 * in-process session can be built independently and still match. The vault key feeds the
 * credentials, and these supply the public key of a trusted device. Only the pin list and each
 * random source keep state between calls.
 */
#include "tests/support/lan_session_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/crypto/derive_key.hpp"
#include "core/crypto/x25519.hpp"

namespace kst::test {

StreamPair stream_pair() {
  auto p = platform::linux_stream_pair();
  if (!p.ok()) std::abort();
  return StreamPair{std::move(p->first), std::move(p->second)};
}

crypto::Key32 test_vault_key(std::uint8_t seed) {
  crypto::Key32 k;
  // The sum wraps at 256: seed 250 gives 250 to 255, then 0, 1 and so on.
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

std::shared_ptr<lan::HandshakeCredentials> test_credentials(std::uint8_t device_seed, std::uint8_t vault_seed) {
  auto c = std::make_shared<lan::HandshakeCredentials>();
  crypto::peer_auth_key_derive_into(crypto::key_view(test_vault_key(vault_seed)), c->peer_auth_key);
  if (device_seed != 0) {
    crypto::Key32 secret;
    for (std::size_t i = 0; i < secret.size(); ++i) secret.bytes[i] = static_cast<std::uint8_t>(device_seed * 7 + i);
    c->device_pub = crypto::x25519_public_key(crypto::key_view(secret));
    c->device_secret = secret;
  }
  return c;
}

// `device_seed` must not be 0, since the credentials then have no public key to dereference.
mesh::JournalSeed test_trusted(std::string id, std::uint8_t device_seed) {
  return {std::move(id), "", *test_credentials(device_seed)->device_pub};
}

lan::RandomFill counting_random(std::uint8_t seed) {
  // Shared, so copies of the returned function advance one counter instead of each restarting at
  // `seed`.
  auto next = std::make_shared<std::uint8_t>(seed);
  return [next](std::span<std::uint8_t> out) -> Status {
    // Seed 5 fills the first request with 5s and the second with 6s; 255 is followed by 0.
    std::fill(out.begin(), out.end(), (*next)++);
    return {};
  };
}

Bytes length_bytes(std::uint32_t n) {
  return Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes frame_bytes(std::string_view payload) {
  Bytes out = length_bytes(static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool MemoryVersionPins::pinned(std::string_view peer) const {
  std::lock_guard lock(m_);
  return std::find(pinned_.begin(), pinned_.end(), peer) != pinned_.end();
}

void MemoryVersionPins::pin(std::string_view peer) {
  std::lock_guard lock(m_);
  // Search and insertion share one lock, so concurrent pins of one peer leave a single entry.
  if (std::find(pinned_.begin(), pinned_.end(), peer) == pinned_.end()) pinned_.emplace_back(peer);
}

void StdoutLogSink::write(const LogRecord& r) {
  std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kst::test
