#pragma once
// The in-memory sleep inhibitor for tests.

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

}  // namespace kst::platform
