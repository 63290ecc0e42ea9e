/*
 * Proves by a real round trip that the device key works, then wraps and unwraps secrets with it.
 * The probe claims a marker file before it touches the hardware and clears the markers once it is
 * back, so a marker that outlives its run stands for a process that ended in between. Seal and
 * unseal both ask for the cached verdict first, then open the provider and the key afresh on each
 * call. The two sides share the frame layout: two header bytes, then the ciphertext.
 */
#include "desktop/keyguard/hardware_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/base/log.hpp"

namespace kst::desktop::keyguard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHwProbeValue = "kestralon-keyguard-probe";

// The number is added to the name itself and not joined as a path component: "/x/keyguard-probe"
// with 2 gives "/x/keyguard-probe.2".
fs::path probe_marker_path(const fs::path& base, int n) { return fs::path(base.string() + "." + std::to_string(n)); }

Error hw_failure(HardwareKeyFailure failure, std::string_view reason) {
  return Error::of(failure, std::string(reason));
}

HardwareKeyState hw_unavailable(std::string_view reason) { return {false, std::string(reason)}; }

// Steps that talk to the hardware; the caller holds a marker around them.
HardwareKeyState probe_with_platform(platform::HardwareKeyPlatform& platform) {
  auto provider = platform.open_provider();
  if (!provider) {
    // Said once: the verdict is kept for the life of the process.
    log_line(fmt::format("keyguard: {} ({}); secrets stay in the keyring without hardware protection", kHwNoProvider,
                         provider.error().message()));
    return hw_unavailable(kHwNoProvider);
  }
  auto key = (*provider)->open_or_create_device_key();
  if (!key) return hw_unavailable(kHwKeyCreationFailed);
  // A key whose private part can be copied out would not tie a secret to this device, so it counts
  // as no key at all.
  if ((*key)->private_part_exportable()) return hw_unavailable(kHwKeyCreationFailed);
  auto sealed = (*key)->encrypt(as_bytes(kHwProbeValue));
  if (!sealed) return hw_unavailable(kHwKeyCreationFailed);
  auto opened = (*key)->decrypt(*sealed);  // wiped when it goes out of scope
  // Comparing the text catches a key whose calls succeed but return other bytes.
  if (!opened || as_text(opened->view()) != kHwProbeValue) return hw_unavailable(kHwKeyCreationFailed);
  return {true, std::string(kHwBound)};
}

}  // namespace

// Claims the first free slot. If two earlier runs left .1 and .2 behind, this run creates .3; if
// that one stays too, the next run finds all three taken and gets kDisabled.
std::variant<ProbeMarkerGuard, ProbeMarkerOutcome> probe_marker_enter(const fs::path& base, int slots) {
  std::error_code ec;
  fs::create_directories(base.parent_path(), ec);
  if (ec) return ProbeMarkerOutcome::kNotWritable;
  for (int n = 1; n <= slots; ++n) {
    const fs::path p = probe_marker_path(base, n);
    // O_EXCL makes the existence check and the creation one step, so two processes cannot claim
    // the same slot. The file stays empty, since its existence is the whole record.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return ProbeMarkerGuard{base, slots};
    }
    // Only a marker that already exists leads on to the next slot. With any other error no marker
    // can be kept, and the probe must not run without one.
    if (errno != EEXIST) return ProbeMarkerOutcome::kNotWritable;
  }
  return ProbeMarkerOutcome::kDisabled;
}

// Clears the earlier slots as well as the one this run took, which starts the count again;
// otherwise left-overs from runs far apart would add up until the probe is disabled.
void probe_marker_clear(ProbeMarkerGuard&& guard) {
  for (int n = 1; n <= guard.slots; ++n) {
    std::error_code ec;
    fs::remove(probe_marker_path(guard.base, n), ec);
  }
}

HardwareKeyState probe_hardware_key(platform::HardwareKeyPlatform& platform,
                                    const std::optional<fs::path>& marker_dir) {
  if (!marker_dir) return hw_unavailable(kHwProbeNotWritable);
  auto entered = probe_marker_enter(*marker_dir / "keyguard-probe", kProbeMarkerSlots);
  if (auto* outcome = std::get_if<ProbeMarkerOutcome>(&entered))
    return hw_unavailable(*outcome == ProbeMarkerOutcome::kDisabled ? kHwProbeDisabled : kHwProbeNotWritable);
  // A negative verdict clears the markers just as a good one does, because they count the runs
  // that never came back from this call, not the failures it reports.
  HardwareKeyState verdict = probe_with_platform(platform);
  probe_marker_clear(std::get<ProbeMarkerGuard>(std::move(entered)));
  return verdict;
}

Bytes keyguard_blob_frame(int kind_index, ByteView ciphertext) {
  Bytes frame;
  frame.reserve(2 + ciphertext.size());
  frame.push_back(kFrameVersion);
  // Index 1 is written as 0x02, which is kFrameKindTpm, the one kind unseal_with_hardware_key
  // accepts.
  frame.push_back(static_cast<std::uint8_t>(kind_index + 1));
  frame.insert(frame.end(), ciphertext.begin(), ciphertext.end());
  return frame;
}

HardwareKey::HardwareKey(std::shared_ptr<platform::HardwareKeyPlatform> platform, std::optional<fs::path> marker_dir)
    : platform_(std::move(platform)), marker_dir_(std::move(marker_dir)) {}

const HardwareKeyState& HardwareKey::hardware_key_state() {
  // call_once also makes the finished state_ visible to each caller, so the returned reference can
  // be read without a lock; nothing writes state_ afterwards.
  std::call_once(once_, [this] { state_ = probe_hardware_key(*platform_, marker_dir_); });
  return state_;
}

Result<Bytes> HardwareKey::seal_with_hardware_key(ByteView secret) {
  // Empty and oversized values are turned away before the verdict is asked for, so they never set
  // off the probe.
  if (secret.empty()) return hw_failure(HardwareKeyFailure::kEmptyValue, kHwEmptyValue);
  if (secret.size() > platform::kHardwareKeyMaxPlaintext) return hw_failure(HardwareKeyFailure::kTooLarge, kHwTooLarge);
  if (!hardware_key_state().available) return hw_failure(HardwareKeyFailure::kNotAvailable, kHwNotAvailable);
  auto provider = platform_->open_provider();
  if (!provider) return hw_failure(HardwareKeyFailure::kNoProvider, kHwNoProvider);
  auto key = (*provider)->open_or_create_device_key();
  if (!key) return hw_failure(HardwareKeyFailure::kKeyCreationFailed, kHwKeyCreationFailed);
  auto sealed = (*key)->encrypt(secret);
  if (!sealed) return hw_failure(HardwareKeyFailure::kRefused, kHwRefused);
  return keyguard_blob_frame(1, *sealed);
}

Result<SecretBytes> HardwareKey::unseal_with_hardware_key(ByteView frame) {
  // The shortest frame accepted is three bytes, the header and one byte of ciphertext. The size
  // test has to come first, because the two index reads rely on it. An enclave frame is refused
  // here as unrecognised.
  if (frame.size() <= 2 || frame[0] != kFrameVersion || frame[1] != kFrameKindTpm)
    return hw_failure(HardwareKeyFailure::kUnrecognisedFrame, kHwUnrecognisedFrame);
  if (!hardware_key_state().available) return hw_failure(HardwareKeyFailure::kNotAvailable, kHwNotAvailable);
  auto provider = platform_->open_provider();
  if (!provider) return hw_failure(HardwareKeyFailure::kNoProvider, kHwNoProvider);
  auto key = (*provider)->open_or_create_device_key();
  if (!key) return hw_failure(HardwareKeyFailure::kKeyCreationFailed, kHwKeyCreationFailed);
  auto opened = (*key)->decrypt(frame.subspan(2));
  if (!opened) return hw_failure(HardwareKeyFailure::kRefused, kHwRefused);
  return std::move(*opened);
}

}  // namespace kst::desktop::keyguard
