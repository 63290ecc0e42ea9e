#pragma once
// One exchange with the sync location: every device's signed watermark read (a jump of more than
// 1,000,000 sequences not believed), this device's own written when what it says changed (or it
// is missing, or older than kOwnWatermarkRefreshMs), ".del" markers turned into
// deletions and ".pin" markers into pin changes, and every clip file not seen before judged by its
// header line (its first bytes alone), then read whole, opened and handed back. Files that keep failing are read on
// every poll for 60 polls, then on every 15th, and given up at the 900th. The caller holds the engine lock and decides
// about waiting.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/sync/clip_validate.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

inline constexpr std::uint32_t kReadEveryPollUpTo = 60;
inline constexpr std::uint32_t kReadEveryNthPollAfter = 15;
inline constexpr std::uint32_t kGiveUpAtPoll = 900;
inline constexpr std::uint64_t kSeqBelievableJump = 1'000'000;
// An own watermark that still says the same is signed again after this long, so its `updated_ms`
// keeps telling readers the device is alive while an idle poll writes nothing.
inline constexpr std::uint64_t kOwnWatermarkRefreshMs = 10 * 60 * 1000;

struct PinChange {
  std::string name;
  bool pinned = false;
  friend bool operator==(const PinChange&, const PinChange&) = default;
};

struct PollResult {
  std::vector<ReceivedClip> clips;  // by created_at, then name
  std::vector<std::string> deletions;
  std::vector<PinChange> pin_changes;  // by name, then pinned
  std::vector<std::string> second_copy_wanted;
  std::uint32_t mismatched_names = 0;
  std::uint32_t given_up = 0;
  // The problem line of each file given up on in this poll ("<name> never materialized after ..."),
  // for the program's list of recent problems.
  std::vector<std::string> given_up_lines;
  std::vector<std::string> ignored_markers;  // markers that do not authenticate, each once
  // Clip-named files passed over for good, each once, with why (too large, a header that does not
  // match the name): the rest of the location is still received.
  std::vector<std::pair<std::string, std::string>> skipped_files;
  // Clip files that failed to open (a wrong key, a cut body, garbage) on their first try, with why;
  // they are tried again as before.
  std::vector<std::pair<std::string, std::string>> unopened_files;
  // The highest key epoch above this engine's current one that a clip file is sealed under: the
  // vault was rekeyed on another device (0: none seen).
  std::uint64_t newer_key_epoch = 0;
};

// Fails with the listing's error, the clip store's reconcile error, or a read error that is not
// transient; what was done before stays done. `clock` stamps the own watermark.
Result<PollResult> sync_backend_poll(SyncEngine& engine, const Clock& clock);

// Whether a poll over a location unchanged since this engine's last poll would still do
// something: files it tries again, markers it reads again now and then. Without any it would find
// nothing, and the poll can be left out.
bool sync_poll_revisits(const SyncEngine& engine);

// One more failed poll of `name` (`attempts` before this one).
void engine_count_read_attempt(SyncEngine& engine, std::string_view name, std::uint32_t attempts, PollResult& result);

// Whether a file that failed `attempts` polls is read in this one.
bool poll_reads_after_failures(std::uint32_t attempts);

struct GapFillResult {
  std::vector<ReceivedClip> clips;
  std::vector<std::pair<std::string, Error>> failures;
};
// Reads the clips the other devices' watermarks announce and the local store lacks.
GapFillResult sync_backend_fill_gaps(SyncEngine& engine);

}  // namespace kst::sync
