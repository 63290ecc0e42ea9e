/*
 * Starts named threads with pthreads and hands back handles that join them. The name and body
 * cross into the new thread in a heap block, which that thread frees once the body returns.
 * Destroying a handle waits for its thread, unless the thread drops its own handle.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "platform/threads.hpp"

namespace kst::platform {
namespace {

struct PthreadStart {
  std::string name;
  std::function<void()> body;
};

void* pthread_trampoline(void* arg) {
  std::unique_ptr<PthreadStart> start(static_cast<PthreadStart*>(arg));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

class PthreadHandle final : public ThreadHandle {
 public:
  explicit PthreadHandle(pthread_t t) : t_(t) {}
  ~PthreadHandle() override { join(); }
  // Does its work once: the flag makes later calls, including the destructor's, return at once.
  void join() override {
    if (!joinable_) return;
    joinable_ = false;
    // A thread cannot wait for itself: one that drops its own handle is reclaimed as it ends.
    if (pthread_equal(t_, pthread_self())) {
      pthread_detach(t_);
      return;
    }
    pthread_join(t_, nullptr);
  }

 private:
  pthread_t t_;
  bool joinable_ = true;
};

class LinuxThreadLauncher final : public ThreadLauncher {
 public:
  Result<std::unique_ptr<ThreadHandle>> start(const ThreadSpec& spec, std::function<void()> body) override {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Error(std::strerror(rc));
    // Zero keeps the system's default stack size.
    if (spec.stack_bytes != 0) {
      if (int rc = pthread_attr_setstacksize(&attr, spec.stack_bytes); rc != 0) {
        pthread_attr_destroy(&attr);
        return Error(std::strerror(rc));
      }
    }
    auto* arg = new PthreadStart{thread_system_name(spec.name), std::move(body)};
    pthread_t t;
    const int rc = pthread_create(&t, &attr, pthread_trampoline, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      // Once pthread_create succeeds the block belongs to the trampoline; only when no thread was
      // started is it still ours to free.
      delete arg;
      return Error(std::strerror(rc));
    }
    return std::unique_ptr<ThreadHandle>(std::make_unique<PthreadHandle>(t));
  }
};

}  // namespace

std::string thread_system_name(std::string_view name) {
  if (name.size() <= kThreadNameMaxBytes) return std::string(name);
  // Cuts at a character boundary. If name[cut] is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back to that character's first byte and drops it whole.
  std::size_t cut = kThreadNameMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

ThreadLauncher& linux_thread_launcher() {
  static LinuxThreadLauncher launcher;
  return launcher;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace kst::platform
