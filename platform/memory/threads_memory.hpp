#pragma once
// The in-memory threads for tests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads.hpp"

namespace kst::platform {

// For tests: refuses every thread with "thread creation refused" while `refuse` is set, or those
// `refuse_when` picks, and otherwise starts plain threads.
class MemoryThreadLauncher final : public ThreadLauncher {
 public:
  Result<std::unique_ptr<ThreadHandle>> start(const ThreadSpec& spec, std::function<void()> body) override;
  bool refuse = false;
  std::function<bool(const ThreadSpec&)> refuse_when;
  ThreadSpec last_spec;
};

}  // namespace kst::platform
