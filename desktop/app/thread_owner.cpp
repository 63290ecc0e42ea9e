/*
 * Keeps a list of running threads, each paired with a done flag that its wrapped body sets on the
 * way out. Every start first takes the finished entries off the list under the mutex and joins
 * them after releasing it, so the list does not grow with threads long ended. Stopping sets the
 * stop flag under that same mutex, runs the hooks, then joins what is left.
 */
#include "desktop/app/thread_owner.hpp"

#include <system_error>

#include "core/base/log.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/app/panic.hpp"

namespace kst::desktop::app {
namespace {

// The group whose thread this is, so that a join from inside the group is caught.
thread_local const ThreadOwner* t_owner = nullptr;

// Marks the thread done however its body ends, so finished threads are joined early.
struct DoneMark {
  std::shared_ptr<std::atomic<bool>> done;
  ~DoneMark() { done->store(true); }
};

std::function<void()> owned_body(const ThreadOwner* owner, std::shared_ptr<std::atomic<bool>> done,
                                 std::function<void()> body) {
  // Runs on the new thread: t_owner is set before the body, so stop_and_join can recognise a call
  // from inside the group.
  return [owner, done = std::move(done), body = std::move(body)] {
    t_owner = owner;
    DoneMark mark{done};
    body();
  };
}

}  // namespace

// The caller holds m_ and must join what it gets, since destroying a joinable std::thread
// terminates the process.
std::vector<ThreadOwner::Owned> ThreadOwner::take_finished_locked() {
  std::vector<Owned> finished;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  return finished;
}

void ThreadOwner::join_all(std::vector<Owned>& threads) {
  for (auto& t : threads) {
    if (t.plain.joinable()) t.plain.join();
    if (t.handle) t.handle->join();
  }
}

bool ThreadOwner::start_labelled(std::string_view label, std::function<void()> body) {
  return start_task([label = std::string(label), body = std::move(body)] { run_guarded_thread(label, body); });
}

bool ThreadOwner::start_task(std::function<void()> body) {
  std::vector<Owned> finished;
  {
    std::lock_guard l(m_);
    // Checked under the mutex that stop_and_join holds to request the stop: a thread is either
    // listed before the final joins or refused here.
    if (stop_.stop_requested()) return false;
    finished = take_finished_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      threads_.push_back(Owned{std::thread(owned_body(this, done, std::move(body))), nullptr, done});
    } catch (const std::system_error&) {
      KST_PANIC("failed to spawn thread");
    }
  }
  join_all(finished);
  return true;
}

bool ThreadOwner::start_named(platform::ThreadLauncher& launcher, std::string_view name, std::function<void()> body) {
  std::vector<Owned> finished;
  bool started = false;
  {
    std::lock_guard l(m_);
    if (stop_.stop_requested()) return false;
    finished = take_finished_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto handle = spawn_named_thread(launcher, name, owned_body(this, done, std::move(body)));
    if (handle) {
      threads_.push_back(Owned{std::thread(), std::move(handle).value(), done});
      started = true;
    }
  }
  // Joined whether or not the launcher refused: a finished thread dropped unjoined ends the process.
  join_all(finished);
  return started;
}

void ThreadOwner::on_stop(std::function<void()> fn) {
  {
    std::lock_guard l(m_);
    if (!stop_.stop_requested()) {
      stop_hooks_.push_back(std::move(fn));
      return;
    }
  }
  // Called without m_, so the hook may use this owner itself.
  fn();
}

void ThreadOwner::stop_and_join() {
  if (t_owner == this) KST_PANIC("a background thread asked to join its own group");
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard l(m_);
    // Only the first stop takes the hooks; a later call, such as the destructor's, finds none to
    // run.
    if (!stop_.stop_requested()) hooks = std::move(stop_hooks_);
    stop_.request_stop();
  }
  for (auto& hook : hooks) hook();
  std::vector<Owned> threads;
  {
    std::lock_guard l(m_);
    // Moved out so that the joins run unlocked; a body still ending may call start_task, which
    // needs m_ to be refused.
    threads = std::move(threads_);
  }
  join_all(threads);
}

}  // namespace kst::desktop::app
