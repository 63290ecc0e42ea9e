#pragma once
// Hardware key protection, the OS part: an RSA-2048 decryption key held by the computer's TPM 2.0
// that cannot leave it, used to wrap small device secrets (RSA-OAEP with SHA-256, empty label, 1 to
// 190 bytes of plaintext, 256 bytes of ciphertext): open the provider, open or create the persisted
// device key, encrypt, decrypt. What the program does with it (the probe, its markers and verdict,
// the wrapped frames) is keyguard policy, in desktop/keyguard/hardware_key.hpp; the memory
// platform for tests is in platform/memory.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"

namespace kst::platform {

// Name of the persisted device key.
inline constexpr std::string_view kHardwareKeyName = "net.vantora.kestralon.keyguard.v1.device";
inline constexpr std::size_t kHardwareKeyMaxPlaintext = 190;

// --- the OS part --------------------------------------------------------------------------------

// An open handle of the device key.
class HardwareDeviceKey {
 public:
  virtual ~HardwareDeviceKey() = default;
  // True when the private part could leave the hardware (then the key protects nothing).
  virtual bool private_part_exportable() = 0;
  virtual Result<Bytes> encrypt(ByteView plaintext) = 0;
  virtual Result<SecretBytes> decrypt(ByteView ciphertext) = 0;
};

// An open provider. Keys it hands out must be released before it.
class HardwareKeyProvider {
 public:
  virtual ~HardwareKeyProvider() = default;
  // Opens the persisted device key, creating it when it does not exist yet; two callers creating
  // it at once end up with the same key.
  virtual Result<std::unique_ptr<HardwareDeviceKey>> open_or_create_device_key() = 0;
};

class HardwareKeyPlatform {
 public:
  virtual ~HardwareKeyPlatform() = default;
  virtual Result<std::unique_ptr<HardwareKeyProvider>> open_provider() = 0;
};

// A TPM 2.0 through tpm2-tss. The device key is created under the owner hierarchy's storage root
// key (re-created from a fixed template on each open) as fixedTPM, fixedParent and
// sensitiveDataOrigin; its wrapped blob is kept as a file in `key_dir`, which a device reset
// leaves alone.
struct TpmOptions {
  // TCTI configuration, e.g. "device:/dev/tpmrm0" or "swtpm:path=/tmp/x/tpm.sock".
  std::string tcti = "device:/dev/tpmrm0";
  std::filesystem::path key_dir;
};
std::unique_ptr<HardwareKeyPlatform> make_tpm_hardware_key_platform(TpmOptions options);

}  // namespace kst::platform
