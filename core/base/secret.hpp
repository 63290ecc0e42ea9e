#pragma once
// Secret bytes that are wiped (sodium_memzero) on destruction, on move-from and on resize, so a
// key never lingers in freed memory. Copies are explicit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst {

// Wipes memory in a way the optimiser cannot drop.
void secure_wipe(void* data, std::size_t n);
inline void secure_wipe(std::span<std::uint8_t> b) { secure_wipe(b.data(), b.size()); }
void secure_wipe(Bytes& b);        // wipes the whole capacity and empties
void secure_wipe(std::string& s);  // wipes the whole capacity and empties

// Constant-time comparison; buffers of different lengths are unequal (the length is not secret).
bool constant_time_equal(ByteView a, ByteView b);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n);
  explicit SecretBytes(ByteView data);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  SecretBytes clone() const { return SecretBytes(view()); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data_, size_}; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Wipes the old contents; the new bytes are zero.
  void resize(std::size_t n);
  void clear() { resize(0); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return constant_time_equal(a.view(), b.view()); }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A fixed-size key that wipes itself.
template <std::size_t N>
struct SecretArray {
  std::uint8_t bytes[N] = {};
  SecretArray() = default;
  explicit SecretArray(ByteView b) {
    for (std::size_t i = 0; i < N && i < b.size(); ++i) bytes[i] = b[i];
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_wipe(bytes, N); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes; }
  const std::uint8_t* data() const { return bytes; }
  ByteView view() const { return {bytes, N}; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes, N); }
  friend bool operator==(const SecretArray& a, const SecretArray& b) { return constant_time_equal(a.view(), b.view()); }
};

}  // namespace kst
