/*
 * Sends random requests to a replacement source when one is set, otherwise to the kernel.
 */
#include "core/testing/random_override.hpp"

#include <atomic>
#include <mutex>

namespace kst {
namespace {

std::mutex g_override_mutex;
RandomSource g_override;
std::atomic<bool> g_has_override{false};

}  // namespace

Status os_random(std::span<std::uint8_t> out) {
  if (g_has_override.load(std::memory_order_acquire)) {
    // The source runs with this mutex held, so it must not call `os_random` or replace itself:
    // either would lock again.
    std::lock_guard l(g_override_mutex);
    // Checked again, as the source may have been removed between the flag's reading and the lock.
    if (g_override) return g_override(out);
  }
  return os_random_kernel(out);
}

void set_random_source_for_tests(RandomSource source) {
  std::lock_guard l(g_override_mutex);
  g_override = std::move(source);
  g_has_override.store(static_cast<bool>(g_override), std::memory_order_release);
}

}  // namespace kst
