/*
 * Hands jobs from other threads to GLib's default main context, and turns that context by hand for
 * a bounded wait. A posted job meets the shared closed flag twice, when queued and when its turn
 * comes, so closing also drops jobs already waiting.
 */
#include "desktop/shell/gtk_loop.hpp"

#include <chrono>
#include <utility>

namespace kst::desktop::shell {
namespace {

// Queues `job` on the default main context; it never runs inside the call.
void gtk_invoke_boxed(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

bool gtk_loop_post(const std::shared_ptr<GtkLoopState>& loop, std::function<void()> job) {
  std::lock_guard l(loop->m);
  if (loop->closed) return false;
  gtk_invoke_boxed([loop, job = std::move(job)] {
    {
      // Released before the job runs: a job may post again or close the loop, which takes this
      // non-recursive mutex.
      std::lock_guard inner(loop->m);
      if (loop->closed) return;
    }
    job();
  });
  return true;
}

void gtk_loop_turn_until(const std::function<bool()>& done, int deadline_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  // The iteration below blocks until a source is ready; without this tick an idle loop would sleep
  // past the deadline.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

}  // namespace kst::desktop::shell
