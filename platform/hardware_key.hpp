#pragma once
// Hardware key protection: an RSA-2048 decryption key held by the computer's TPM 2.0 that cannot
// leave it, used to wrap small device secrets (RSA-OAEP with SHA-256, empty label, 1 to 190 bytes
// of plaintext, 256 bytes of ciphertext).
//
// Two layers. `HardwareKeyPlatform` is the OS part: open the provider, open or create the
// persisted device key, encrypt, decrypt. `HardwareKey` is the process's use of it: a probe run
// at most once per process (guarded by marker files, so a TPM stack that kills the process is not
// touched again after doing so three runs in a row), the verdict it caches, and seal / unseal of
// wrapped frames (version 0x01, kind, ciphertext).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"

namespace kst::platform {

// --- reason texts -----------------------------------------------------------------------------
inline constexpr std::string_view kHwProbeNotWritable =
    "hardware key probe skipped: this device's app data folder is not writable";
inline constexpr std::string_view kHwProbeDisabled = "hardware key probe disabled after it repeatedly stopped this app";
inline constexpr std::string_view kHwNoProvider = "no TPM 2.0 platform crypto provider";
inline constexpr std::string_view kHwKeyCreationFailed = "TPM present but key creation failed";
inline constexpr std::string_view kHwBound = "TPM bound (Platform Crypto Provider)";
inline constexpr std::string_view kHwTooLarge = "value is too large for this hardware key";
inline constexpr std::string_view kHwNotAvailable = "hardware key protection is not available";
inline constexpr std::string_view kHwRefused = "the operating system refused the operation";
inline constexpr std::string_view kHwUnrecognisedFrame = "saved in a form this build does not recognise";
inline constexpr std::string_view kHwEmptyValue = "an empty value cannot be sealed";

// Name of the persisted device key.
inline constexpr std::string_view kHardwareKeyName = "net.vantora.kestralon.keyguard.v1.device";
inline constexpr std::size_t kHardwareKeyMaxPlaintext = 190;
inline constexpr int kProbeMarkerSlots = 3;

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

// Failures a test can switch on in the memory platform.
struct MemoryHardwareKeyFaults {
  bool provider_fails = false;
  bool key_fails = false;
  bool exportable = false;
  bool encrypt_fails = false;
  bool decrypt_fails = false;
  bool decrypt_garbles = false;  // decryption "succeeds" with other bytes
};

// A software stand-in: ciphertexts are random 256-byte strings remembered with their plaintext,
// so only this platform (and only until `forget_key`) can open them.
class MemoryHardwareKeyPlatform final : public HardwareKeyPlatform {
 public:
  Result<std::unique_ptr<HardwareKeyProvider>> open_provider() override;

  void set_faults(MemoryHardwareKeyFaults faults);
  // The key vanished: earlier ciphertexts no longer open.
  void forget_key();
  int provider_opens() const;
  // Called on each provider open, before anything else (tests use it to stop a process there).
  void set_on_provider_open(std::function<void()> hook);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_ = make_shared_state();
  static std::shared_ptr<Shared> make_shared_state();
};

// --- the process's use of it ---------------------------------------------------------------------

struct HardwareKeyState {
  bool available = false;
  std::string reason;
};

// Marker slots: keyguard-probe.1 .. .N next to `base` ("<dir>/keyguard-probe").
struct ProbeMarkerGuard {
  std::filesystem::path base;
  int slots = kProbeMarkerSlots;
};
enum class ProbeMarkerOutcome { kDisabled, kNotWritable };
std::variant<ProbeMarkerGuard, ProbeMarkerOutcome> probe_marker_enter(const std::filesystem::path& base, int slots);
// Deletes every marker of the guard's base, ignoring failures.
void probe_marker_clear(ProbeMarkerGuard&& guard);

// Runs the probe: markers in `marker_dir` (nullopt: no such folder), then provider, key,
// exportability and a 24-byte encrypt/decrypt test.
HardwareKeyState probe_hardware_key(HardwareKeyPlatform& platform,
                                    const std::optional<std::filesystem::path>& marker_dir);

// Frame kinds by index: 0 = Secure Enclave (recognised, never made here), 1 = TPM.
inline constexpr std::uint8_t kFrameVersion = 0x01;
inline constexpr std::uint8_t kFrameKindEnclave = 0x01;
inline constexpr std::uint8_t kFrameKindTpm = 0x02;
Bytes keyguard_blob_frame(int kind_index, ByteView ciphertext);

class HardwareKey {
 public:
  HardwareKey(std::shared_ptr<HardwareKeyPlatform> platform, std::optional<std::filesystem::path> marker_dir);

  // The verdict; the first call runs the probe (concurrent callers wait for it), later calls
  // return the same verdict.
  const HardwareKeyState& hardware_key_state();
  // Failures carry one of the reason texts above as their message.
  Result<Bytes> seal_with_hardware_key(ByteView secret);
  Result<SecretBytes> unseal_with_hardware_key(ByteView frame);

 private:
  std::shared_ptr<HardwareKeyPlatform> platform_;
  std::optional<std::filesystem::path> marker_dir_;
  std::once_flag once_;
  HardwareKeyState state_;
};

}  // namespace kst::platform
