/*
 * Counts the sleep holds that stand and plays resumes on demand, with no system service behind
 * either.
 */
#include "platform/memory/sleep_inhibitor_memory.hpp"

namespace kst::platform {
namespace {

class CountedHold final : public SleepHold {
 public:
  explicit CountedHold(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) { ++*n_; }
  ~CountedHold() override { --*n_; }

 private:
  // Shared with the inhibitor, so a hold that outlives it still has a counter to lower.
  std::shared_ptr<std::atomic<int>> n_;
};

}  // namespace

Result<std::unique_ptr<SleepHold>> MemorySleepInhibitor::hold(std::string_view) {
  if (refuse) return Error("sleep inhibition refused");
  return std::unique_ptr<SleepHold>(std::make_unique<CountedHold>(active_));
}

void MemorySleepWatch::set_resume_wake(std::shared_ptr<ChangeWake> wake) {
  std::lock_guard l(m_);
  wake_ = std::move(wake);
}

void MemorySleepWatch::announce_resume() {
  // Counted before the ring, so a thread woken by it already reads the new number.
  resumes_.fetch_add(1);
  std::shared_ptr<ChangeWake> wake;
  {
    std::lock_guard l(m_);
    wake = wake_;
  }
  if (wake) wake->ring();
}

}  // namespace kst::platform
