#pragma once
// The program's use of the hardware key: a probe run at most once per process (guarded by marker
// files, so a TPM stack that kills the process is not touched again after doing so three runs in a
// row), the verdict it caches, and seal / unseal of wrapped frames (version 0x01, kind,
// ciphertext). The OS part it drives is platform/hardware_key.hpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "platform/hardware_key.hpp"

namespace kst::desktop::keyguard {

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

inline constexpr int kProbeMarkerSlots = 3;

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
HardwareKeyState probe_hardware_key(platform::HardwareKeyPlatform& platform,
                                    const std::optional<std::filesystem::path>& marker_dir);

// Frame kinds by index: 0 = Secure Enclave (recognised, never made here), 1 = TPM.
inline constexpr std::uint8_t kFrameVersion = 0x01;
inline constexpr std::uint8_t kFrameKindEnclave = 0x01;
inline constexpr std::uint8_t kFrameKindTpm = 0x02;
Bytes keyguard_blob_frame(int kind_index, ByteView ciphertext);

// Why a seal or unseal failed; the error's message is the matching reason text above.
enum class HardwareKeyFailure : std::uint8_t {
  kEmptyValue,
  kTooLarge,
  kNotAvailable,
  kNoProvider,
  kKeyCreationFailed,
  kRefused,
  kUnrecognisedFrame,
};

class HardwareKey {
 public:
  HardwareKey(std::shared_ptr<platform::HardwareKeyPlatform> platform, std::optional<std::filesystem::path> marker_dir);

  // The verdict; the first call runs the probe (concurrent callers wait for it), later calls
  // return the same verdict.
  const HardwareKeyState& hardware_key_state();
  // Failures carry a HardwareKeyFailure, with its reason text as the message.
  Result<Bytes> seal_with_hardware_key(ByteView secret);
  Result<SecretBytes> unseal_with_hardware_key(ByteView frame);

 private:
  std::shared_ptr<platform::HardwareKeyPlatform> platform_;
  std::optional<std::filesystem::path> marker_dir_;
  std::once_flag once_;
  HardwareKeyState state_;
};

}  // namespace kst::desktop::keyguard
