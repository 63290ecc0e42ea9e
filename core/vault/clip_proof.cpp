/*
 * Tests a candidate key by trying to open recent clips, newest first, until one opens. A failed
 * listing proves nothing and gives false, while a clip that cannot be read or parsed is just
 * skipped.
 */
#include "core/vault/clip_proof.hpp"

#include <algorithm>

#include "core/format/clip_file.hpp"

namespace kst::vault {

bool vault_key_check_against_clips(const ListClipNames& list, const ReadClip& read, const VaultKey& candidate,
                                   std::string_view own_device_id, std::uint32_t epoch) {
  auto names = list();
  if (!names) return false;
  // Holds pointers into `names`, which must stay unchanged until the loop below has finished.
  std::vector<std::pair<std::uint64_t, const std::string*>> clips;
  for (const std::string& name : *names) {
    if (auto parsed = format::clip_file_name_parse(name))
      clips.emplace_back(parsed->created_at, &name);  // the name's sequence number
  }
  // Sorting has to precede the cut, or the clips kept would depend on the listing's order. Equal
  // numbers keep that order.
  std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Bounds the number of reads; names count even if their clips are skipped below.
  if (clips.size() > kClipProofMaxFiles) clips.resize(kClipProofMaxFiles);
  for (const auto& [number, name] : clips) {
    auto bytes = read(*name);
    if (!bytes) continue;
    auto header = format::clip_file_parse_header(*bytes);
    if (!header) continue;
    // Only another device's clip counts: a device cannot vouch for a key with its own clips.
    if (header->header.device_id == own_device_id || header->header.key_epoch != epoch) continue;
    if (format::clip_file_open_with_key(crypto::key_view(candidate), *bytes)) return true;
  }
  return false;
}

}  // namespace kst::vault
