/*
 * Plays several copies of a program inside one process: the instances share one world, whose mutex
 * guards the holder, the receiver and the switches that force failures. One copy acquires the
 * guard and listens; a message sent by another runs the receiver's callback on the sender's own
 * thread.
 */
#include "platform/memory/single_instance_memory.hpp"

namespace kst::platform {
namespace {

class MemorySingleInstance final : public SingleInstance {
 public:
  explicit MemorySingleInstance(std::shared_ptr<MemorySingletonWorld> w) : w_(std::move(w)) {}
  ~MemorySingleInstance() override {
    std::lock_guard l(w_->m);
    if (w_->holder == this) {
      w_->holder = nullptr;
      if (listening_) w_->receiver = nullptr;
    }
  }
  SingletonProbe acquire() override {
    std::lock_guard l(w_->m);
    if (w_->guard_unavailable) return SingletonProbe::kUnavailable;
    // The holder may ask again and gets kAcquired; only a different instance is turned away.
    if (w_->holder && w_->holder != this) return SingletonProbe::kHeldElsewhere;
    w_->holder = this;
    return SingletonProbe::kAcquired;
  }
  bool receiver_present() override {
    std::lock_guard l(w_->m);
    return static_cast<bool>(w_->receiver);
  }
  HandoverResult send(std::string_view message, std::chrono::milliseconds) override {
    std::function<void(std::string)> r;
    {
      std::lock_guard l(w_->m);
      if (w_->receiver_deaf) return {};
      if (w_->receiver_silent) return {HandoverReply::kNoAnswer, {}};
      // The bound is inclusive: with max_bytes 10, a message of 10 bytes passes and one of 11 is
      // refused.
      if (message.size() > w_->max_bytes) return {HandoverReply::kRefused, "the message is too large"};
      // Copied out so that the callback runs with the mutex released; a callback that uses an
      // instance of this world would otherwise lock it twice.
      r = w_->receiver;
    }
    if (!r) return {};
    r(std::string(message));
    return {HandoverReply::kTaken, {}};
  }
  Status listen(std::function<void(std::string)> on_message, std::size_t max_bytes) override {
    std::lock_guard l(w_->m);
    w_->receiver = std::move(on_message);
    w_->max_bytes = max_bytes;
    listening_ = true;
    return ok_status();
  }
  void stop_listening() override {
    std::lock_guard l(w_->m);
    // An instance that never listened leaves the receiver of another copy in place.
    if (listening_) w_->receiver = nullptr;
    listening_ = false;
  }

 private:
  std::shared_ptr<MemorySingletonWorld> w_;
  bool listening_ = false;
};

}  // namespace

std::unique_ptr<SingleInstance> make_memory_single_instance(std::shared_ptr<MemorySingletonWorld> world) {
  return std::make_unique<MemorySingleInstance>(std::move(world));
}

}  // namespace kst::platform
