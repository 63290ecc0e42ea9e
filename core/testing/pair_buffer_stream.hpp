#pragma once
// A pairing stream over bytes in memory: reads come from a given input, writes collect in an
// output. It lets one thread carry frames between the two sides of an exchange, and replays
// captured or generated input through the frame readers.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/pairing/pair_stream.hpp"

namespace kst::pairing {

class PairBufferStream final : public PairStream {
 public:
  PairBufferStream() = default;
  explicit PairBufferStream(ByteView input) : input_(input.begin(), input.end()) {}

  // At most `step` bytes a read (1 shows that a reader copes with bytes arriving one at a time).
  void set_read_step(std::size_t step) { step_ = std::max<std::size_t>(step, 1); }
  // Adds input after what is left.
  void feed(ByteView bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  // Everything written so far, leaving the output empty.
  Bytes take_output() { return std::exchange(output_, {}); }
  std::size_t input_left() const { return input_.size() - read_; }
  const std::optional<std::chrono::milliseconds>& read_timeout() const { return timeout_; }

  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min({out.size(), input_left(), step_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(read_), n, out.begin());
    read_ += n;
    return n;
  }
  Status write_all(ByteView data) override {
    output_.insert(output_.end(), data.begin(), data.end());
    return {};
  }
  Status set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
    timeout_ = timeout;
    return {};
  }

 private:
  Bytes input_;
  std::size_t read_ = 0;
  std::size_t step_ = SIZE_MAX;
  Bytes output_;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace kst::pairing
