#pragma once
// Credential-store faults by the keyguard's own entry naming: the plain entries and their "-hw"
// wrapped twins.

#include <string_view>

#include "desktop/keyguard/keychain.hpp"
#include "platform/memory/credential_store_memory.hpp"

namespace kst::desktop::keyguard::test {

inline platform::CredentialNamePredicate twin_entries() {
  return [](std::string_view name) { return name.ends_with(kHwTwinSuffix); };
}
inline platform::CredentialNamePredicate plain_entries() {
  return [](std::string_view name) { return !name.ends_with(kHwTwinSuffix); };
}

}  // namespace kst::desktop::keyguard::test
