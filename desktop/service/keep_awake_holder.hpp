#pragma once
// Keeping the computer awake on behalf of every feature that serves others: one request to the
// system while any hold stands, withdrawn when the last hold goes. The first hold's reason is the
// one the system shows.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace kst::desktop::service {

// A hold: dropping it (or assigning over it) releases it, once.
class KeepAwakeHandle {
 public:
  explicit KeepAwakeHandle(std::function<void()> release) : release_(std::move(release)) {}
  KeepAwakeHandle(KeepAwakeHandle&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  KeepAwakeHandle& operator=(KeepAwakeHandle&& other) noexcept;
  KeepAwakeHandle(const KeepAwakeHandle&) = delete;
  KeepAwakeHandle& operator=(const KeepAwakeHandle&) = delete;
  ~KeepAwakeHandle() { release(); }

 private:
  void release();
  std::function<void()> release_;
};

class KeepAwakeHolder : public std::enable_shared_from_this<KeepAwakeHolder> {
 public:
  // Makes the system's request; nothing when it is refused.
  using Start = std::function<std::optional<KeepAwakeHandle>(std::string_view reason)>;
  explicit KeepAwakeHolder(Start start) : start_(std::move(start)) {}

  // A hold of the one request, made now when none stands; nothing when the system refused it.
  // The holder must be held by a shared_ptr: each hold keeps it.
  std::optional<KeepAwakeHandle> hold(std::string_view reason);

 private:
  void release_one();

  mutable std::mutex m_;
  Start start_;
  std::optional<KeepAwakeHandle> request_;  // while holders_ > 0
  std::size_t holders_ = 0;
};

}  // namespace kst::desktop::service
