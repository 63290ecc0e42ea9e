/*
 * Stores each secret as a plain entry, a hardware-wrapped twin, or for a while both, and settles
 * which one counts. Loading prefers the twin and falls back to the plain entry; reading builds on
 * loading and then tidies up, dropping a spare plain copy or moving a plain secret into a twin.
 * Writing puts the plain entry down first and removes it only once the twin has been opened again
 * with the same text. It then verifies through the same load that later readers use.
 */
#include "desktop/keyguard/keyguard.hpp"

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/base/utf8.hpp"
#include "desktop/keyguard/keychain.hpp"

namespace kst::desktop::keyguard {
namespace {

// Wipes a string it holds when it goes out of scope.
struct WipedString {
  std::optional<std::string> value;
  ~WipedString() {
    if (value) secure_wipe(*value);
  }
};

}  // namespace

LoadedSecret::~LoadedSecret() { secure_wipe(text); }

std::string_view twin_reason_text(TwinReason reason) {
  switch (reason) {
    case TwinReason::not_base64:
      return "the wrapped slot does not hold base64";
    case TwinReason::hardware_unavailable:
      return "this device's hardware key store is not available";
    case TwinReason::unseal_failed:
      return "the hardware key store refused to open the wrapped copy";
    case TwinReason::not_text:
      return "the wrapped copy opened to bytes that are not a secret";
  }
  return "";
}

std::string_view key_storage_text(const KeyStorageStatus& s) {
  switch (s.status) {
    case KeyStorage::not_saved:
      return "not saved on this device";
    case KeyStorage::software_only:
      return "software only (OS keychain)";
    case KeyStorage::hardware_bound:
      // Only an enclave kind changes the wording; a status without a kind reads as TPM.
      return s.kind == HardwareKind::enclave ? "Secure Enclave bound" : "TPM bound (Platform Crypto Provider)";
    case KeyStorage::hardware_unavailable:
      return "hardware bound, but this device's hardware key store is unavailable right now";
    case KeyStorage::unrecognised:
      return "saved in an unrecognised form";
    case KeyStorage::unknown:
      return "unknown (the OS keychain would not answer)";
  }
  return "";
}

// Asks for the plain entry first, the reverse of loading, so a secret present in both forms is
// reported as software only. The twin is judged by its header alone and is not unsealed.
KeyStorageStatus Keyguard::keyguard_entry_status(std::string_view service, std::string_view name) {
  {
    auto plain = keychain_read_entry(store_, service, name);
    if (!plain) return {KeyStorage::software_only, std::nullopt};
    // Takes over the secret so that it is wiped at the end of this block, before the twin is
    // looked at.
    WipedString held{std::move(*plain)};
    if (held.value) return {KeyStorage::software_only, std::nullopt};
  }
  auto twin = keychain_read_entry(store_, service, hw_twin_name(name));
  if (!twin) return {KeyStorage::unknown, std::nullopt};
  if (!*twin) return {KeyStorage::not_saved, std::nullopt};
  auto frame = base64_decode(**twin);
  if (!frame) return {KeyStorage::unrecognised, std::nullopt};
  const Bytes& f = *frame;
  // The size test guards the two index reads and asks for at least one byte after the header.
  // Valid base64 that fails these tests ends as unrecognised.
  if (f.size() >= 3 && f[0] == platform::kFrameVersion &&
      (f[1] == platform::kFrameKindEnclave || f[1] == platform::kFrameKindTpm)) {
    const HardwareKind kind = f[1] == platform::kFrameKindTpm ? HardwareKind::tpm : HardwareKind::enclave;
    return {hardware_available() ? KeyStorage::hardware_bound : KeyStorage::hardware_unavailable, kind};
  }
  return {KeyStorage::unrecognised, std::nullopt};
}

// Sets reason only on failure, and the error's message is that reason's text. On success the
// caller holds the secret in an ordinary string and has to wipe it or hand it to a type that does.
Result<std::string> Keyguard::open_twin(std::string_view twin_text, TwinReason& reason) {
  auto frame = base64_decode(twin_text);
  if (!frame) {
    reason = TwinReason::not_base64;
    return Error(std::string(twin_reason_text(reason)));
  }
  if (!hardware_available()) {
    reason = TwinReason::hardware_unavailable;
    return Error(std::string(twin_reason_text(reason)));
  }
  auto opened = hw_.unseal_with_hardware_key(*frame);
  if (!opened) {
    reason = TwinReason::unseal_failed;
    return Error(std::string(twin_reason_text(reason)));
  }
  std::string text(as_text(opened->view()));
  // Secrets are kept as text, so bytes that unseal but are not valid UTF-8 count as an unopenable
  // twin.
  if (!utf8::valid(text)) {
    secure_wipe(text);
    reason = TwinReason::not_text;
    return Error(std::string(twin_reason_text(reason)));
  }
  return text;
}

// Remembers pairs of name and reason: the same failure again stays silent, while a new reason for
// the same name is logged. If the set is poisoned, the warning is logged each time. The lock is
// released before logging.
void Keyguard::warn_once(std::string_view name, TwinReason reason) {
  bool first = true;
  {
    auto warned = warned_.lock();
    if (!warned.was_poisoned()) first = warned->emplace(std::string(name), reason).second;
  }
  if (first) log_fmt("warn: keyguard: the wrapped copy of {} could not be opened ({})", name, twin_reason_text(reason));
}

Result<LoadedSecret> Keyguard::keyguard_load_entry(std::string_view service, std::string_view name) {
  // A store that fails to answer here ends the load. Going on to the plain entry could pass over a
  // twin that exists but could not be read.
  KST_TRY(auto twin_read, keychain_read_entry(store_, service, hw_twin_name(name)));
  WipedString twin{std::move(twin_read)};
  if (!twin.value) {
    KST_TRY(auto plain, keychain_read_entry(store_, service, name));
    if (!plain) return LoadedSecret{};
    return LoadedSecret(LoadedSecretKind::plain, std::move(*plain));
  }
  TwinReason reason{};
  auto opened = open_twin(*twin.value, reason);
  if (opened) return LoadedSecret(LoadedSecretKind::wrapped, std::move(*opened));

  warn_once(name, reason);
  KST_TRY(auto plain, keychain_read_entry(store_, service, name));
  if (plain) return LoadedSecret(LoadedSecretKind::plain_fallback, std::move(*plain));
  // This has to be an error and not absent: a caller told that there is no secret might save a new
  // one, and a write deletes the old twin.
  return Error(fmt::format(
      "this secret is stored in a wrapped form that cannot be opened on this device right now ({}), so it cannot be "
      "read -- it has NOT been established that no secret is stored",
      twin_reason_text(reason)));
}

Result<std::optional<std::string>> Keyguard::keyguard_read_secret(std::string_view service, std::string_view name) {
  KST_TRY(LoadedSecret loaded, keyguard_load_entry(service, name));
  switch (loaded.kind) {
    case LoadedSecretKind::wrapped: {
      // The twin opened: a plain copy left beside it is no longer needed.
      auto plain = keychain_read_entry(store_, service, name);
      if (plain && *plain) {
        secure_wipe(**plain);
        keychain_delete_entry(store_, service, name);
      }
      break;
    }
    case LoadedSecretKind::plain:
      // Moves the secret into the wrapped form; if that fails it simply stays plain.
      if (hardware_available()) (void)keyguard_write_secret(service, name, loaded.text);
      break;
    // Both copies are left alone: the plain one is the only form that can be read now, and the
    // twin may open again once the hardware key answers.
    case LoadedSecretKind::plain_fallback:
      break;
    case LoadedSecretKind::absent:
      return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(loaded.text));
}

Result<bool> Keyguard::write_attempt(std::string_view service, std::string_view name, std::string_view text) {
  const std::string twin_name = hw_twin_name(name);
  WipedString kept;
  if (auto t = keychain_read_entry(store_, service, twin_name)) kept.value = std::move(*t);
  // Loads prefer the twin, so an old one left beside the new plain text would bring back the old
  // secret whenever no new twin replaces it.
  keychain_delete_entry(store_, service, twin_name);

  if (auto written = keychain_write_entry(store_, service, name, text); !written) {
    // The new text was not stored, so the former twin is put back to keep the former secret
    // readable.
    if (kept.value) (void)keychain_write_entry(store_, service, twin_name, *kept.value);
    return std::move(written).error();
  }

  // From here on the plain entry already holds the secret, so a failure to seal, write or reopen
  // the twin costs only the hardware protection.
  if (hardware_available()) {
    if (auto frame = hw_.seal_with_hardware_key(as_bytes(text))) {
      if (!keychain_write_entry(store_, service, twin_name, base64_encode(*frame))) {
        keychain_delete_entry(store_, service, twin_name);
      } else {
        TwinReason ignored{};
        auto back = keychain_read_entry(store_, service, twin_name);
        bool proven = false;
        if (back && *back) {
          WipedString back_text{std::move(*back)};
          auto opened = open_twin(*back_text.value, ignored);
          // The twin counts only if the stored copy, read back from the keychain, opens to exactly
          // the text given. One of the two entries is then deleted: the plain one if proven, the
          // twin if not.
          proven = opened && *opened == text;
          if (opened) secure_wipe(*opened);
        }
        if (proven) {
          keychain_delete_entry(store_, service, name);
        } else {
          keychain_delete_entry(store_, service, twin_name);
        }
      }
    }
  }

  auto verified = keyguard_load_entry(service, name);
  if (!verified) return std::move(verified).error().context("verify a secret that was just saved");
  // The kind is tested as well because an absent secret also loads with empty text, which would
  // otherwise match an empty text that was never stored.
  return verified->kind != LoadedSecretKind::absent && verified->text == text;
}

Status Keyguard::keyguard_write_secret(std::string_view service, std::string_view name, std::string_view text) {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // An error ends the write at once; only a finished attempt that read back differently gets the
    // second try.
    KST_TRY(bool ok, write_attempt(service, name, text));
    if (ok) return ok_status();
    if (attempt == 1) log_line("warn: keyguard: a saved secret did not read back as written; writing it again");
  }
  return Error("this secret did not read back as written after two attempts");
}

void Keyguard::keychain_delete_with_hw_twin(std::string_view service, std::string_view name) {
  // Both forms must go, since a twin left behind would be the first thing the next load finds.
  keychain_delete_entry(store_, service, hw_twin_name(name));
  keychain_delete_entry(store_, service, name);
}

}  // namespace kst::desktop::keyguard
