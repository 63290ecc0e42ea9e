#include "desktop/filesend/send_cancel_watch.hpp"

namespace kst::desktop::filesend {

SendCancelWatch::SendCancelWatch(platform::ThreadLauncher& threads, const std::atomic<bool>& cancel,
                                 std::function<void()> abort)
    : cancel_(cancel), abort_(std::move(abort)) {
  auto started = threads.start({"send-cancel", 0}, [this] { watch(); });
  if (started.ok()) thread_ = std::move(*started);
}

SendCancelWatch::~SendCancelWatch() {
  {
    std::lock_guard hold(lock_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_) thread_->join();
}

void SendCancelWatch::watch() {
  std::unique_lock hold(lock_);
  // The flag belongs to the caller, who sets it without telling anyone, so it is looked at.
  while (!done_) {
    if (cancel_.load()) {
      abort_();
      return;
    }
    wake_.wait_for(hold, kCancelLook, [this] { return done_; });
  }
}

}  // namespace kst::desktop::filesend
