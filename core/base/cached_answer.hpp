#pragma once
// One answer kept while the inputs it was made from stay the same: a poll that asks every few
// seconds for something that seldom changes gets the kept copy instead of redoing the work. The
// caller reads the key before making the answer, so a change during the making only costs one
// more making at the next ask, never a stale answer.

#include <mutex>
#include <optional>
#include <utility>

namespace kst {

template <class Key, class Value>
class CachedAnswer {
 public:
  template <class Make>
  Value get(const Key& key, Make&& make) {
    {
      std::lock_guard l(m_);
      if (kept_ && kept_->first == key) return kept_->second;
    }
    Value made = std::forward<Make>(make)();
    std::lock_guard l(m_);
    kept_.emplace(key, made);
    return made;
  }
  void forget() {
    std::lock_guard l(m_);
    kept_.reset();
  }

 private:
  std::mutex m_;
  std::optional<std::pair<Key, Value>> kept_;
};

}  // namespace kst
