#pragma once
// The vault keys this device can use: the current key with its epoch, and the opened key history
// (older epochs, in the vault file's order). Clip files look up the current epoch first, then the
// history in order, and take the first entry whose epoch matches.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/crypto/key.hpp"

namespace kst::crypto {

struct VaultKeyringEntry {
  std::uint32_t epoch = 0;
  Key32 key;
};

struct VaultKeyring {
  Key32 current;
  std::uint32_t current_epoch = 0;
  std::vector<VaultKeyringEntry> history;

  // The key of an epoch: the current one, else the first history entry with that epoch.
  const Key32* key_for_epoch(std::uint32_t epoch) const {
    if (epoch == current_epoch) return &current;
    for (const auto& e : history)
      if (e.epoch == epoch) return &e.key;
    return nullptr;
  }
};

}  // namespace kst::crypto
