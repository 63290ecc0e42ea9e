/*
 * Rewrites the clip files of a sync location under the current vault key, in bounded passes.
 * sync_folder_reseal_after_rekey opens the keyring and repeats sync_folder_reseal_pass until a
 * pass ends with nothing left over, a pass fails, or the pass limit is reached. No progress is
 * stored between passes: each lists the location anew and recognises finished files because they
 * are already under the current key. Problems with single files become counters, and the last
 * pass's counters become the reported remainder.
 */
#include "desktop/vault/clip_reseal.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/clip_file.hpp"
#include "core/vault/key_history.hpp"

namespace kst::desktop::vault {
namespace {

struct ResealCandidate {
  std::string name;
  format::ClipFileName parts;
};

bool reseal_ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Clip files that are neither markers nor marked deleted, in order of time, device and name.
std::vector<ResealCandidate> reseal_candidates(const std::vector<std::string>& listed) {
  // The markers are collected in a walk of their own, since a marker may be listed after the clip
  // it deletes. "x.del" puts "x" in the set.
  std::set<std::string, std::less<>> deleted;
  for (const auto& n : listed)
    if (reseal_ends_with(n, ".del")) deleted.insert(n.substr(0, n.size() - 4));
  std::vector<ResealCandidate> out;
  for (const auto& n : listed) {
    if (reseal_ends_with(n, ".del") || reseal_ends_with(n, ".pin") || deleted.contains(n)) continue;
    // A name that does not parse as a clip file is left out here and so appears in no counter.
    if (auto parts = format::clip_file_name_parse(n)) out.push_back({n, std::move(*parts)});
  }
  // The name as last key makes the order total, so the same files are handled in the same order
  // however the backend lists them.
  std::sort(out.begin(), out.end(), [](const ResealCandidate& a, const ResealCandidate& b) {
    if (a.parts.created_at != b.parts.created_at) return a.parts.created_at < b.parts.created_at;
    if (a.parts.device_id != b.parts.device_id) return a.parts.device_id < b.parts.device_id;
    return a.name < b.name;
  });
  return out;
}

bool reseal_is(const Error& e, CoreErrorCode code) { return core_error_of(e).code == code; }

// A read or write failure: gone or passing counts as skipped, anything else as failed.
void reseal_count_io(const Error& e, ResealCounts& c) {
  const CoreError ce = core_error_of(e);
  if (ce.code == CoreErrorCode::kNotFound || io_error_is_transient(ce))
    ++c.skipped;
  else
    ++c.failed;
}

// Adds in 64 bits and stops at the top of 32 bits: 4,294,967,290 + 10 gives 4,294,967,295, not 4.
// A wrapped sum could report almost no files left when there are very many.
std::uint32_t reseal_saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

// Clip files a listing names, for a re-seal that could not run at all; 1 when even the listing fails.
std::uint32_t reseal_unreached_estimate(storage::SyncBackend& backend) {
  // Names alone decide here, so files already under the new key are counted too; the figure is an
  // upper estimate for what the listing shows.
  auto listed = storage::sync_backend_list_entries(backend);
  if (!listed) return 1;
  const auto n = reseal_candidates(listed.value()).size();
  return n == 0 ? 0 : reseal_saturating_add(0, n);
}

}  // namespace

// Widening the first operand makes the whole sum 64-bit before it is capped. Files never reached
// are not included; callers add `unreached` themselves.
std::uint32_t ResealCounts::not_resealed() const {
  return reseal_saturating_add(0, std::uint64_t{undecryptable} + mismatched + skipped + failed);
}

Result<ResealCounts> sync_folder_reseal_pass(storage::SyncBackend& backend, const crypto::VaultKeyring& keys,
                                             std::uint32_t epoch, std::uint32_t limit) {
  if (epoch != keys.current_epoch) return core_error(CoreError::plain(CoreErrorCode::kVaultNotPublished));
  ResealCounts c;
  if (epoch == 0) return c;
  KST_TRY(auto listed, storage::sync_backend_list_entries(backend));
  const auto candidates = reseal_candidates(listed);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Only rewrites use up the limit, so a later pass gets past files that are already current.
    // With 5,000 old files and a limit of 4,096, the first pass leaves 904 unreached; the second
    // finds 4,096 current and rewrites the 904.
    if (c.resealed >= limit) {
      c.more_left = true;
      c.unreached = reseal_saturating_add(0, candidates.size() - i);
      break;
    }
    const auto& cand = candidates[i];
    auto bytes = storage::sync_backend_read(backend, cand.name);
    if (!bytes) {
      reseal_count_io(bytes.error(), c);
      continue;
    }
    auto header = format::clip_file_parse_header(bytes.value());
    if (!header) {
      ++c.skipped;
      continue;
    }
    // The header must name the same time and device as the file name, so a clip stored under
    // another clip's name is counted and left as it is.
    if (header.value().header.created_at != cand.parts.created_at ||
        header.value().header.device_id != cand.parts.device_id) {
      ++c.mismatched;
      continue;
    }
    auto resealed = format::clip_file_reseal(keys, bytes.value());
    if (!resealed) {
      // Both codes mean that the keyring does not open the file. Any other error lands in
      // `skipped`, which not_resealed() counts as well.
      if (reseal_is(resealed.error(), CoreErrorCode::kDecrypt) ||
          reseal_is(resealed.error(), CoreErrorCode::kUnknownKeyEpoch))
        ++c.undecryptable;
      else
        ++c.skipped;
      continue;
    }
    // Success without a value means that there is nothing to rewrite.
    if (!resealed.value()) {
      ++c.already_current;
      continue;
    }
    // The new bytes go under the same name, so the listing and its order stay as they were. The
    // file counts as resealed only once this write has succeeded.
    Status put = storage::sync_backend_overwrite_clip(backend, cand.name, *resealed.value());
    if (!put) {
      reseal_count_io(put.error(), c);
      continue;
    }
    ++c.resealed;
  }
  return c;
}

ResealTotals sync_folder_reseal_after_rekey(storage::SyncBackend& backend, const kst::vault::VaultFileV3& new_vault,
                                            const kst::vault::VaultKey& new_key) {
  auto keys = kst::vault::vault_key_set_open(new_vault, new_key);
  if (!keys) {
    log_line("warn: could not build the new keyring to re-seal the sync folder: " + keys.error().to_string());
    // The values are resealed, then not_resealed: without a keyring no file can be rewritten.
    return {0, reseal_unreached_estimate(backend)};
  }
  ResealTotals t;
  std::optional<ResealCounts> last;
  // Eight passes of 4,096 rewrites cover 32,768 files; with 40,000 old files, the last pass stops
  // with 7,232 unreached.
  for (std::uint32_t pass = 0; pass < kResealMaxPasses; ++pass) {
    auto counts = sync_folder_reseal_pass(backend, keys.value(), new_vault.key_epoch, kResealPassLimit);
    if (!counts) {
      log_line("warn: re-sealing the sync folder failed: " + counts.error().to_string());
      log_line("warn: the sync folder was not fully re-sealed in one go");
      // What the last pass left, or, before any pass, what a listing still names.
      if (last)
        t.not_resealed = std::max<std::uint32_t>(1, reseal_saturating_add(last->not_resealed(), last->unreached));
      else
        t.not_resealed = std::max<std::uint32_t>(1, reseal_unreached_estimate(backend));
      return t;
    }
    // Rewrites add up across passes, while the remainder is taken from one pass alone; adding it
    // up would count a file that stays undecryptable once per pass.
    t.resealed = reseal_saturating_add(t.resealed, counts.value().resealed);
    last = counts.value();
    if (!counts.value().more_left) break;
  }
  if (!last) return t;
  // Every pass walks the whole listing again, so the last one counts every file still left; the
  // candidates it never reached are left too.
  t.not_resealed = last->not_resealed();
  if (last->more_left) {
    log_line("warn: the sync folder was not fully re-sealed in one go");
    // At least 1 is added, so a pass that stopped early cannot be reported as a complete re-seal.
    t.not_resealed = reseal_saturating_add(t.not_resealed, std::max<std::uint32_t>(1, last->unreached));
  }
  return t;
}

}  // namespace kst::desktop::vault
