#pragma once
// The in-memory sleep inhibitor and sleep watch for tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sleep_inhibitor.hpp"

namespace kst::platform {

// For tests: grants holds unless `refuse` is set, and counts the holds that stand.
class MemorySleepInhibitor final : public SleepInhibitor {
 public:
  Result<std::unique_ptr<SleepHold>> hold(std::string_view reason) override;
  int active() const { return active_->load(); }
  bool refuse = false;

 private:
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
};

// For tests: a computer that sleeps when told to.
class MemorySleepWatch final : public SleepWatch {
 public:
  std::chrono::nanoseconds suspended() const override { return std::chrono::nanoseconds(suspended_.load()); }
  std::uint64_t resumes() const override { return resumes_.load(); }
  void set_resume_wake(std::shared_ptr<ChangeWake> wake) override;
  // The computer was suspended for `d` (the caller moves its clocks as it sees fit).
  void suspend(std::chrono::nanoseconds d) { suspended_.fetch_add(d.count()); }
  // The system announces a resume, as logind does after one.
  void announce_resume();

 private:
  std::atomic<std::int64_t> suspended_{0};
  std::atomic<std::uint64_t> resumes_{0};
  std::mutex m_;
  std::shared_ptr<ChangeWake> wake_;  // m_
};

}  // namespace kst::platform
