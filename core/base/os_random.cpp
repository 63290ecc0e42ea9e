#include "core/base/os_random.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace kst {
namespace {

std::mutex g_override_mutex;
RandomSource g_override;
std::atomic<bool> g_has_override{false};

Status kernel_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status os_random(std::span<std::uint8_t> out) {
  if (g_has_override.load(std::memory_order_acquire)) {
    std::lock_guard l(g_override_mutex);
    if (g_override) return g_override(out);
  }
  return kernel_random(out);
}

Result<Bytes> os_random_bytes(std::size_t n) {
  Bytes b(n);
  KST_TRY_STATUS(os_random(b));
  return b;
}

void set_random_source_for_tests(RandomSource source) {
  std::lock_guard l(g_override_mutex);
  g_override = std::move(source);
  g_has_override.store(static_cast<bool>(g_override), std::memory_order_release);
}

}  // namespace kst
