#pragma once
// A byte stream over bytes in memory: reads take from `input` until it ends, writes collect in
// `written`. For parsers fed from a buffer (fuzzing, replayed captures) and for tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/byte_stream.hpp"

namespace kst {

class BufferByteStream final : public ByteStream {
 public:
  explicit BufferByteStream(ByteView input = {}) : input_(input) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), input_.size() - pos_);
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  Status write_all(ByteView data) override {
    written.insert(written.end(), data.begin(), data.end());
    return {};
  }
  std::size_t consumed() const { return pos_; }
  Bytes written;

 private:
  ByteView input_;
  std::size_t pos_ = 0;
};

}  // namespace kst
