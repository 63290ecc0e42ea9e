#pragma once
// The reliability counters: how often each of a fixed set of events happened since the program
// started (pushes to peers, dials, transfers and their routes, QUIC trouble, repairs of sync-folder
// clips, web sign-ins and uploads, pairing requests, dropped ledger entries). The program holds one
// set and hands it to the parts that raise them; the diagnostics read every counter, those at zero
// too. A change is one relaxed atomic operation on a counter addressed by its index: no lock, no
// lookup, no allocation, so the busy paths may count.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kst {

// The counters in their fixed order, which is the order of the snapshot.
enum class Reliability : std::uint8_t {
  kPushSent,
  kPushAcked,
  kPushAckFailed,
  kPushResent,
  kSweepGapClips,
  kReversePushClips,
  kDialAttempts,
  kDialFailures,
  kPeerOfflineByGoodbye,
  kPeerOfflineByDialFailures,
  kMeshReseeds,
  kXferStarted,
  kXferCompleted,
  kXferFailed,
  kXferResumed,
  kXferResumeChunksSkipped,
  kXferRestartFromZero,
  kXferChunksSent,
  kXferChunksResent,
  kXferChunkVerifyFail,
  kXferRungLan,
  kXferRungPunch,
  kXferRungRelay,
  kXferRungFallbacks,
  kQuicLostPacketsTotal,
  kQuicRttMsLast,
  kQuicIdleTimeouts,
  kFolderClipTruncatedRetries,
  kFolderClipUndecryptable,
  kFolderClipGivenUp,
  kFolderClipSecondCopyFetched,
  kSweepGapFetchedElsewhere,
  kFolderClipRepairedBySidecar,
  kFolderSidecarBytesWritten,
  kWebStarts,
  kWebAuthOk,
  kWebAuthFail,
  kWebSessionsCreated,
  kWebClipsCreated,
  kWebUploads,
  kWebBytesServed,
  kPairRequestsReceived,
  kPairRequestsRefused,
  kDeleteLedgerDropped,
};

inline constexpr std::size_t kReliabilityCount = 44;

// The counter's name as the diagnostics list it ("push_sent").
std::string_view reliability_name(Reliability counter);

struct ReliabilityValue {
  std::string_view name;
  std::uint64_t value = 0;
};

class ReliabilityCounters {
 public:
  void add(Reliability c, std::uint64_t amount = 1) { at(c).fetch_add(amount, std::memory_order_relaxed); }
  // The one last-value counter (the latest QUIC round trip).
  void set(Reliability c, std::uint64_t value) { at(c).store(value, std::memory_order_relaxed); }
  std::uint64_t get(Reliability c) const { return at(c).load(std::memory_order_relaxed); }
  // Every counter in index order, each read once; not one consistent moment.
  std::vector<ReliabilityValue> snapshot() const;

 private:
  std::atomic<std::uint64_t>& at(Reliability c) { return values_[static_cast<std::size_t>(c)]; }
  const std::atomic<std::uint64_t>& at(Reliability c) const { return values_[static_cast<std::size_t>(c)]; }
  std::array<std::atomic<std::uint64_t>, kReliabilityCount> values_{};
};

// Adds to `counters` when there are some: the parts that count run without them in tests.
inline void reliability_add(ReliabilityCounters* counters, Reliability c, std::uint64_t amount = 1) {
  if (counters) counters->add(c, amount);
}

}  // namespace kst
