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
    if (w_->holder && w_->holder != this) return SingletonProbe::kHeldElsewhere;
    w_->holder = this;
    return SingletonProbe::kAcquired;
  }
  bool receiver_present() override {
    std::lock_guard l(w_->m);
    return static_cast<bool>(w_->receiver);
  }
  bool send(std::string_view message, std::chrono::milliseconds) override {
    std::function<void(std::string)> r;
    {
      std::lock_guard l(w_->m);
      if (w_->receiver_deaf) return false;
      r = w_->receiver;
    }
    if (!r) return false;
    r(std::string(message));
    return true;
  }
  Status listen(std::function<void(std::string)> on_message, std::size_t) override {
    std::lock_guard l(w_->m);
    w_->receiver = std::move(on_message);
    listening_ = true;
    return ok_status();
  }
  void stop_listening() override {
    std::lock_guard l(w_->m);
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
