#include "desktop/app/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace kst::desktop::app {
namespace {

void default_panic_hook(const PanicInfo& info) {
  char name[32] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:\n%s\n", name, info.file.c_str(), info.line,
               info.payload.c_str());
}

std::mutex g_panic_hook_mutex;
std::shared_ptr<PanicHook>& panic_hook_slot() {
  static std::shared_ptr<PanicHook> hook = std::make_shared<PanicHook>(default_panic_hook);
  return hook;
}

}  // namespace

std::string PanicInfo::whole_text() const { return payload + " at " + file + ":" + std::to_string(line); }

PanicHook set_panic_hook(PanicHook hook) {
  auto next = std::make_shared<PanicHook>(std::move(hook));
  std::lock_guard l(g_panic_hook_mutex);
  auto prev = std::exchange(panic_hook_slot(), std::move(next));
  return *prev;
}

void run_panic_hook(const PanicInfo& info) {
  std::shared_ptr<PanicHook> hook;
  {
    std::lock_guard l(g_panic_hook_mutex);
    hook = panic_hook_slot();
  }
  if (hook && *hook) (*hook)(info);
}

void panic_at(std::string payload, const char* file, std::uint32_t line) {
  PanicInfo info{std::move(payload), file ? file : "", line};
  run_panic_hook(info);
  throw PanicUnwind(info.whole_text());
}

std::atomic<bool>& app_quitting() {
  static std::atomic<bool> quitting{false};
  return quitting;
}

}  // namespace kst::desktop::app
