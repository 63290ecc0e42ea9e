#pragma once
// Content that its source marked as secret, remembered for a while so that the same content offered
// again without the mark is still taken as marked: once a password manager quits, the compositor
// or a clipboard manager keeps what it held as plain content. Only keyed digests are kept, under a
// key made for this memory and never stored, each for a bounded time, in memory only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"

namespace kst::desktop::sync {

class MarkedContentMemory {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kKeep{30};
  static constexpr std::size_t kMostEntries = 32;

  MarkedContentMemory() = default;
  MarkedContentMemory(const MarkedContentMemory&) = delete;
  MarkedContentMemory& operator=(const MarkedContentMemory&) = delete;
  ~MarkedContentMemory();

  void remember(std::string_view mime, ByteView bytes, Time now);
  // True when this content was remembered less than kKeep before `now`.
  bool recalls(std::string_view mime, ByteView bytes, Time now);

 private:
  std::optional<crypto::Bytes32> digest(std::string_view mime, ByteView bytes);
  void forget_old(Time now);

  struct Entry {
    crypto::Bytes32 digest;
    Time at;
  };
  std::optional<crypto::Bytes32> key_;
  std::deque<Entry> entries_;
};

}  // namespace kst::desktop::sync
