/*
 * Reads, writes and deletes single entries of the OS credential store, opening the entry anew for
 * each operation. Reads and writes pass a failure up with the step it happened in, while deletion
 * drops it. The probe instead keeps one open entry through its write, read and removal, and
 * reports the step that failed.
 */
#include "desktop/keyguard/keychain.hpp"

namespace kst::desktop::keyguard {

std::string hw_twin_name(std::string_view name) { return std::string(name) + std::string(kHwTwinSuffix); }

Result<std::optional<std::string>> keychain_read_entry(platform::CredentialStore& store, std::string_view service,
                                                       std::string_view name) {
  auto entry = store.open_entry(service, name);
  if (!entry) return std::move(entry).error().context("open keychain entry");
  return (*entry)->get().context("read from OS keychain");
}

Status keychain_write_entry(platform::CredentialStore& store, std::string_view service, std::string_view name,
                            std::string_view text) {
  auto entry = store.open_entry(service, name);
  if (!entry) return std::move(entry).error().context("open keychain entry");
  return (*entry)->set(text).context("write to OS keychain");
}

void keychain_delete_entry(platform::CredentialStore& store, std::string_view service, std::string_view name) {
  auto entry = store.open_entry(service, name);
  if (entry) (void)(*entry)->remove();
}

KeychainProbe keychain_probe(platform::CredentialStore& store) {
  auto entry = store.open_entry(kCredentialService, kDiagnosticsProbeEntry);
  if (!entry) return {false, "open failed: " + entry.error().to_string()};
  if (Status set = (*entry)->set(kDiagnosticsProbeValue); !set)
    return {false, "write failed: " + set.error().to_string()};
  auto back = (*entry)->get();
  // A failed read, a missing entry and a different text all count as a mismatch. The result is
  // worked out before the removal, which runs either way and has no say in the verdict.
  const bool same = back.ok() && back.value() && *back.value() == kDiagnosticsProbeValue;
  (void)(*entry)->remove();
  if (!same) return {false, "readback mismatch"};
  return {true, "read/write OK"};
}

}  // namespace kst::desktop::keyguard
