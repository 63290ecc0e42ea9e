#pragma once
// How a platform facility failed, as a kind callers can branch on; the facility's own text (which
// names the OS's reason) is data for the log and the user, never something to compare.
//
//   kUnavailable  the facility is not there or does not answer (no session bus, no TPM, no keyring)
//   kLocked       it is there but locked (a keyring waiting for its password)
//   kRefused      it answered and said no (a write refused, a shortcut taken by another program)
//   kInvalid      what we asked is not acceptable to it (a bad name, a value it cannot hold)
//
// The kind rides in the `kst::Error` (get it with `platform_fault_of`); the message is the text.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace kst::platform {

enum class PlatformFault : std::uint8_t { kUnavailable, kLocked, kRefused, kInvalid };

inline Error platform_error(PlatformFault fault, std::string text) { return Error::of(fault, std::move(text)); }

// The kind of a platform failure; nullopt for an error that did not come from a platform facility.
inline std::optional<PlatformFault> platform_fault_of(const Error& e) {
  if (const auto* f = e.kind<PlatformFault>()) return *f;
  return std::nullopt;
}

}  // namespace kst::platform
