/*
 * Builds device key pairs for tests and keeps a vault document in memory as plain bytes, counting
 * reads and replace writes and running hooks that a test supplies. A helper that finds its
 * precondition broken records a test failure and still returns a placeholder value, so the calling
 * test runs on to its own checks.
 */
#include "tests/core/vault/vault_fixtures.hpp"

#include <gtest/gtest.h>

#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_file.hpp"

namespace kst::vault::test {

TestDevice make_device() {
  auto pair = crypto::x25519_generate();
  EXPECT_TRUE(pair.ok());
  TestDevice d;
  d.secret = pair->secret;
  d.pub = pair->public_key;
  d.pub_text = device_pub_text(d.pub);
  return d;
}

VaultKey key_of(std::uint8_t fill) {
  VaultKey k;
  for (auto& b : k.bytes) b = fill;
  return k;
}

CoreError core_failure(const Error& e) {
  const CoreError* ce = as_core_error(e);
  if (ce == nullptr) {
    ADD_FAILURE() << "not a core error: " << e.to_string();
    return CoreError::plain(CoreErrorCode::Io);
  }
  return *ce;
}

Result<std::optional<Bytes>> MemoryVaultBackend::read_vault() const {
  // Counted before the hook runs, so read_override sees the number of the read it is answering: 3
  // on the third call.
  ++const_cast<MemoryVaultBackend*>(this)->reads;
  if (read_override) return read_override();
  return file;
}

Status MemoryVaultBackend::write_vault_create_only(ByteView bytes) {
  if (file) return core_error(CoreError::already_exists("vault.json"));
  file = Bytes(bytes.begin(), bytes.end());
  return {};
}

Status MemoryVaultBackend::write_vault_replace(ByteView bytes) {
  file = Bytes(bytes.begin(), bytes.end());
  ++replace_writes;
  // The new bytes and the raised count are both in place before the hook runs, so it can undo this
  // write or act on one particular write.
  if (after_replace) after_replace(*this);
  return {};
}

void MemoryVaultBackend::put(const VaultFileV3& vault) { file = vault_file_v3_serialize(vault); }

VaultFileV3 MemoryVaultBackend::vault() const {
  if (!file) {
    ADD_FAILURE() << "no vault.json";
    return {};
  }
  auto parsed = vault_file_v3_parse(*file);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().to_string();
    return {};
  }
  return std::move(parsed).value();
}

}  // namespace kst::vault::test
