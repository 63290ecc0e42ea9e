#pragma once
// Shared pieces of the vault tests: device key pairs and an in-memory vault location whose writes
// can be overwritten "by another device" on cue.

#include <functional>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/vault_records.hpp"
#include "core/vault/vault_storage.hpp"

namespace kst::vault::test {

struct TestDevice {
  DeviceSecret secret;
  PublicKey pub{};
  std::string pub_text;  // the roster text
};
TestDevice make_device();
// A key of 32 equal bytes.
VaultKey key_of(std::uint8_t fill);

// The core error a failed result carries; a success or a foreign error fails the test.
CoreError core_failure(const Error& e);
template <class R>
CoreError core_failure_of(const R& r) {
  if (r.ok()) return CoreError::plain(CoreErrorCode::Io);  // caught by the EXPECT beside it
  return core_failure(r.error());
}
#define EXPECT_CORE_ERROR(result, variant)                                                    \
  do {                                                                                        \
    const auto& kst_r = (result);                                                             \
    ASSERT_FALSE(kst_r.ok()) << "expected " #variant;                                         \
    EXPECT_EQ(::kst::vault::test::core_failure_of(kst_r).code, ::kst::CoreErrorCode::variant) \
        << kst_r.error().to_string();                                                         \
  } while (false)

// A sync location held in memory. `after_replace`, when set, runs after every replace write with
// the bytes just written and may change what the location holds (another device's write).
class MemoryVaultBackend final : public VaultBackend {
 public:
  std::optional<Bytes> file;
  int replace_writes = 0;
  int reads = 0;
  std::function<void(MemoryVaultBackend&)> after_replace;
  std::function<Result<std::optional<Bytes>>()> read_override;  // a scripted read (failures)

  Result<std::optional<Bytes>> read_vault() const override;
  Status write_vault_create_only(ByteView bytes) override;
  Status write_vault_replace(ByteView bytes) override;
  std::string vault_location_text() const override { return "vault.json"; }

  void put(const VaultFileV3& vault);
  VaultFileV3 vault() const;  // decodes `file`; the test fails when it does not decode
};

}  // namespace kst::vault::test
