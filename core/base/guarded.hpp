#pragma once
// A value behind a mutex that remembers when a holder died: if an exception leaves a critical
// section while the lock is held, the value may be half-changed and the lock becomes "poisoned".
// Later holders still get the value, and see that it was poisoned, so they can take the
// system's poisoned branch (refuse, rebuild, or carry on knowingly).
//
// A value that a thread sleeps on can be made with a ChangeBell that every writer rings as its lock
// ends: `lock()` is the writer's lock, `read()` a reader's that gives const access and rings
// nothing, so whatever changes the value has rung the bell by the time the lock is free.

#include <exception>
#include <mutex>
#include <utility>

#include "core/base/change_bell.hpp"

namespace kst {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)),
          lock_(std::move(o.lock_)),
          was_poisoned_(o.was_poisoned_),
          exceptions_(o.exceptions_),
          quiet_(o.quiet_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!g_) return;
      if (std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
      if (g_->rung_by_writes_ == nullptr || quiet_) return;
      lock_.unlock();  // the woken thread finds the lock free and the change made
      g_->rung_by_writes_->ring();
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    // True when an earlier holder died inside its critical section.
    bool was_poisoned() const { return was_poisoned_; }
    // This holder changed nothing a sleeper on the bell decides from (a timestamp, a claim it did
    // not hold): the lock ends without ringing, so the sleeper is not woken to find the same.
    void unchanged() { quiet_ = true; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& g)
        : g_(&g), lock_(g.m_), was_poisoned_(g.poisoned_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
    int exceptions_;
    bool quiet_ = false;
  };

  // Const access for readers; never poisons, never rings.
  class ReadLock {
   public:
    const T& operator*() const { return g_->value_; }
    const T* operator->() const { return &g_->value_; }
    bool was_poisoned() const { return was_poisoned_; }

   private:
    friend class Guarded;
    explicit ReadLock(const Guarded& g) : g_(&g), lock_(g.m_), was_poisoned_(g.poisoned_) {}
    const Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  // Every writer's lock rings `bell` as it ends; the bell must outlive the value.
  explicit Guarded(ChangeBell& rung_by_writes) : rung_by_writes_(&rung_by_writes) {}
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}

  Lock lock() { return Lock(*this); }
  ReadLock read() const { return ReadLock(*this); }

 private:
  mutable std::mutex m_;
  T value_{};
  bool poisoned_ = false;
  ChangeBell* const rung_by_writes_ = nullptr;
};

}  // namespace kst
