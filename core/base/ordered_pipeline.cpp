#include "core/base/ordered_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/secret.hpp"

namespace kst {
namespace {

enum class SlotState { kFree, kFilled, kWorking, kWorked };

struct Slot {
  Bytes buffer;
  SlotState state = SlotState::kFree;
  std::uint64_t item = 0;
};

// What the threads of one run share, all of it under `lock`. Each stage waits on a condition of
// its own and is woken only by the change it waits for: a wake-up costs more than a chunk's
// bookkeeping, and on a virtual machine much more.
struct Shared {
  std::mutex lock;
  std::condition_variable fillable, workable, drainable;
  std::vector<Slot> slots;
  std::uint64_t end = 0;  // lowered to the earliest failing item
  std::uint64_t next_work = 0;
  std::uint64_t next_drain = 0;
  std::optional<std::pair<std::uint64_t, Error>> failure;

  Slot& slot(std::uint64_t item) { return slots[item % slots.size()]; }
  bool ready(std::uint64_t item, SlotState state) {
    const Slot& s = slot(item);
    return s.state == state && s.item == item;
  }
  // Under the lock; the caller wakes everyone once it lets go.
  void fail(std::uint64_t item, Error e) {
    if (!failure || item < failure->first) failure.emplace(item, std::move(e));
    end = std::min(end, item);
  }
  void wake_all() {
    fillable.notify_all();
    workable.notify_all();
    drainable.notify_all();
  }
};

// After an in-order stage ran item i outside the lock: on success `advance` (under the lock) and
// a wake for the stage after it; on failure the run ends at i and every stage is woken. False
// when the stage's loop ends here.
template <class Advance>
bool settle(Shared& sh, std::uint64_t i, Status st, std::condition_variable& next, Advance advance) {
  const bool ok = st.ok();
  {
    std::lock_guard hold(sh.lock);
    if (ok)
      advance();
    else
      sh.fail(i, std::move(st).error());
  }
  if (!ok) {
    sh.wake_all();
    return false;
  }
  next.notify_one();
  return true;
}

void fill_loop(Shared& sh, const PipelineStages& stages, std::uint64_t first) {
  for (std::uint64_t i = first;; ++i) {
    Slot* s = nullptr;
    {
      std::unique_lock hold(sh.lock);
      sh.fillable.wait(hold, [&] { return i >= sh.end || sh.slot(i).state == SlotState::kFree; });
      if (i >= sh.end) return;
      s = &sh.slot(i);
    }
    // A free slot belongs to the filler alone until it is marked filled.
    if (!settle(sh, i, stages.fill(i, s->buffer), sh.workable, [&] {
          s->item = i;
          s->state = SlotState::kFilled;
        }))
      return;
  }
}

void work_loop(Shared& sh, const PipelineStages& stages) {
  std::unique_lock hold(sh.lock);
  for (;;) {
    sh.workable.wait(hold, [&] { return sh.next_work >= sh.end || sh.ready(sh.next_work, SlotState::kFilled); });
    if (sh.next_work >= sh.end) return;
    const std::uint64_t i = sh.next_work++;
    if (sh.next_work >= sh.end) sh.workable.notify_all();  // nothing is left for the others
    Slot& s = sh.slot(i);
    s.state = SlotState::kWorking;
    hold.unlock();
    Status st = stages.work(i, s.buffer);
    hold.lock();
    if (!st.ok()) {
      sh.fail(i, std::move(st).error());
      sh.wake_all();
    } else {
      s.state = SlotState::kWorked;
      if (i == sh.next_drain) sh.drainable.notify_one();  // later items wait until the drain reaches them
    }
  }
}

void drain_loop(Shared& sh, const PipelineStages& stages, std::uint64_t first, std::atomic<std::uint64_t>& drained_to) {
  for (std::uint64_t i = first;; ++i) {
    Slot* s = nullptr;
    {
      std::unique_lock hold(sh.lock);
      sh.next_drain = i;
      sh.drainable.wait(hold, [&] { return i >= sh.end || sh.ready(i, SlotState::kWorked); });
      if (i >= sh.end) return;
      s = &sh.slot(i);
    }
    if (!settle(sh, i, stages.drain(i, s->buffer), sh.fillable, [&] {
          s->state = SlotState::kFree;
          drained_to.store(i + 1, std::memory_order_release);
        }))
      return;
  }
}

}  // namespace

PipelineShape pipeline_shape(unsigned most_workers, bool caller_drains) {
  const unsigned threads = std::thread::hardware_concurrency();
  const unsigned workers = std::clamp(threads > 2 ? threads - 2 : 1u, 1u, std::max(most_workers, 1u));
  return {workers, workers + 2, caller_drains};
}

OrderedPipeline::OrderedPipeline(PipelineShape shape, PipelineStages stages)
    : shape_(shape), stages_(std::move(stages)) {
  shape_.workers = std::max(shape_.workers, 1u);
  shape_.slots = std::max(shape_.slots, 1u);
}

PipelineOutcome OrderedPipeline::run(std::uint64_t first, std::uint64_t end) {
  drained_to_.store(first, std::memory_order_release);
  if (first >= end) return {first, {}};
  Shared sh;
  sh.slots.resize(shape_.slots);
  sh.end = end;
  sh.next_work = first;
  sh.next_drain = first;
  {
    std::vector<std::jthread> threads;
    for (unsigned w = 0; w < shape_.workers; ++w) threads.emplace_back([&] { work_loop(sh, stages_); });
    if (shape_.caller_drains) {
      threads.emplace_back([&] { fill_loop(sh, stages_, first); });
      drain_loop(sh, stages_, first, drained_to_);
    } else {
      threads.emplace_back([&] { drain_loop(sh, stages_, first, drained_to_); });
      fill_loop(sh, stages_, first);
    }
  }                                                // every thread joined
  for (Slot& s : sh.slots) secure_wipe(s.buffer);  // the whole capacity
  PipelineOutcome out{drained_to(), {}};
  if (sh.failure) out.status = std::move(sh.failure->second);
  return out;
}

}  // namespace kst
