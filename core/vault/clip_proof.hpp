#pragma once
// The proof by clips: a device missing from an old vault (epoch 0, no history) shows that the key
// it holds is current by opening a recent clip another device sealed with it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

// The clip side the proof needs: the names in the clips folder and one clip's bytes.
using ListClipNames = std::function<Result<std::vector<std::string>>()>;
using ReadClip = std::function<Result<Bytes>(const std::string& name)>;

inline constexpr std::size_t kClipProofMaxFiles = 32;

// True when `candidate` opens one of the 32 newest clips (by sequence number) written by a device
// other than `own_device_id` under `epoch`.
bool vault_key_check_against_clips(const ListClipNames& list, const ReadClip& read, const VaultKey& candidate,
                                   std::string_view own_device_id, std::uint32_t epoch);

}  // namespace kst::vault
