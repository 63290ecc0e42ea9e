#pragma once
// A "sync" thread for tests of the engine around the loop: it takes requests until the shutdown
// request or the queue's end and does nothing with them.

#include <variant>

#include "desktop/sync/sync_loop_seam.hpp"
#include "platform/threads.hpp"

namespace kst::test {

class DrainingSyncLoop final : public desktop::sync::SyncLoopRunner {
 public:
  explicit DrainingSyncLoop(platform::ThreadLauncher& threads) : threads_(threads) {}

  Result<std::unique_ptr<platform::ThreadHandle>> spawn(desktop::sync::SyncLoopStart start) override {
    auto requests = start.requests;
    return threads_.start(platform::ThreadSpec{"sync", 0}, [requests] {
      while (auto r = requests->receive()) {
        const auto* s = std::get_if<desktop::settings::SyncLoopRequest>(&*r);
        if (s && std::holds_alternative<desktop::settings::ShutdownRequest>(*s)) break;
      }
    });
  }

 private:
  platform::ThreadLauncher& threads_;
};

}  // namespace kst::test
