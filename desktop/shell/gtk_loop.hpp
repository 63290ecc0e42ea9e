#pragma once
// Reaching the GLib main loop of this process from any thread: jobs posted to it, and a job run
// at once when the calling thread may use the loop's context.

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>

namespace kst::desktop::shell {

// What other threads share with the loop; outlives its owner so late posts are harmless.
struct GtkLoopState {
  std::mutex m;
  bool closed = false;
};

// Runs `job` on the loop unless the loop has closed (then, and when it closes first, it is dropped).
bool gtk_loop_post(const std::shared_ptr<GtkLoopState>& loop, std::function<void()> job);

// Runs `fn` here when this thread may use the main context now (it runs the loop, or no thread
// does); false when another thread owns it.
template <class Fn>
bool gtk_run_here(Fn&& fn) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) {
    fn();
    return true;
  }
  if (!g_main_context_acquire(ctx)) return false;
  fn();
  g_main_context_release(ctx);
  return true;
}

// Turns the loop until `done` or `deadline_ms` passed, waking at least every 20 ms to look.
void gtk_loop_turn_until(const std::function<bool()>& done, int deadline_ms);

}  // namespace kst::desktop::shell
