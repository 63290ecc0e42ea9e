#pragma once
// The receiving device's side of the "fileoffer" request of a LAN session: the guards before an
// offer is received (a session key, at most four receipts at once, room in the spool budget), the
// choice between the spool and memory, and the queue of received offers waiting for the user.
//
// The spool budget hands out reservations of 2 GiB per receipt and refuses one when the spooled
// offers waiting, plus the reservations outstanding, would pass 6 GiB.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "core/lan/session.hpp"

namespace kst::filesend {

inline constexpr int kIncomingOffersMax = 4;
inline constexpr std::uint64_t kSpoolReservation = 2'147'483'648;
inline constexpr std::uint64_t kSpoolBudget = 6'442'450'944;
inline constexpr std::size_t kPendingOffersMax = 32;

class LanOfferInbox {
 public:
  struct Parts {
    // The session key, or none when the sync engine holds none (or is busy): never waits.
    std::function<std::optional<crypto::Key32>()> session_key;
    // Where spooled offers go; none or unusable: offers are received into memory.
    std::optional<std::filesystem::path> spool_folder;
    std::function<void(std::string_view line)> log;
    // A spooled receipt's progress, on the session's thread: its start (after the header), each
    // stored chunk, and a failure that ends it (not a broken link, which waits for the resume).
    std::function<void(const LanOfferSummary&)> on_start;
    std::function<void(std::string_view id, std::uint64_t done, std::uint64_t total)> on_progress;
    std::function<void(std::string_view id, std::string_view message)> on_error;
    // The monotonic clock of the parked receipts (a test's own).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  };
  explicit LanOfferInbox(Parts parts) : parts_(std::move(parts)) {}

  // Serves one "fileoffer" request after its operation frame; a refusal ends the session.
  Status serve(lan::Session& session);

  // Every received offer waiting, in arrival order; the queue is left empty.
  std::vector<PendingLanOffer> take_pending();
  // Offers currently being received (for tests and the status view).
  int receiving() const { return receiving_.load(); }

 private:
  bool reserve_spool();
  void release_spool();
  void enqueue(const std::string& peer, Result<PendingLanOffer> received);
  void log(std::string_view line) const;

  Parts parts_;
  LanOfferTable table_;
  std::atomic<int> receiving_{0};
  std::mutex lock_;  // the queue and the budget
  std::vector<PendingLanOffer> pending_;
  std::uint64_t reserved_ = 0;
};

}  // namespace kst::filesend
