/*
 * Runs each body on a real std::thread behind the launcher interface, or refuses when the test
 * asks for it.
 */
#include "platform/memory/threads_memory.hpp"

#include <thread>

namespace kst::platform {
namespace {

class StdThreadHandle final : public ThreadHandle {
 public:
  explicit StdThreadHandle(std::thread t) : t_(std::move(t)) {}
  // A dropped handle joins its thread: nothing a test starts outlives it.
  ~StdThreadHandle() override {
    if (t_.joinable()) t_.join();
  }
  void join() override {
    // After the first join the thread is no longer joinable, so a second call, or the destructor,
    // does nothing.
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

}  // namespace

Result<std::unique_ptr<ThreadHandle>> MemoryThreadLauncher::start(const ThreadSpec& spec, std::function<void()> body) {
  // Stored ahead of the refusal check, so a test can inspect the spec of a refused request too.
  last_spec = spec;
  if (refuse || (refuse_when && refuse_when(spec))) return Error("thread creation refused");
  return std::unique_ptr<ThreadHandle>(std::make_unique<StdThreadHandle>(std::thread(std::move(body))));
}

}  // namespace kst::platform
