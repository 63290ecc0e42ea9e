#include "core/base/secret.hpp"

#include <sodium.h>

#include <cstring>
#include <new>

namespace kst {

void secure_wipe(void* data, std::size_t n) {
  if (data != nullptr && n != 0) sodium_memzero(data, n);
}

// The whole buffer, not only its current length: bytes past the end (left by a shrink or an erase)
// were secret too. Growing to the capacity never reallocates.
void secure_wipe(Bytes& b) {
  b.resize(b.capacity());
  secure_wipe(b.data(), b.size());
  b.clear();
}

void secure_wipe(std::string& s) {
  s.resize(s.capacity());
  secure_wipe(s.data(), s.size());
  s.clear();
}

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(std::size_t n) { resize(n); }

SecretBytes::SecretBytes(ByteView data) {
  resize(data.size());
  if (!data.empty()) std::memcpy(data_, data.data(), data.size());
}

SecretBytes::~SecretBytes() { resize(0); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    resize(0);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::resize(std::size_t n) {
  std::uint8_t* fresh = n ? new std::uint8_t[n]() : nullptr;
  if (fresh && data_) std::memcpy(fresh, data_, n < size_ ? n : size_);
  secure_wipe(data_, size_);
  delete[] data_;
  data_ = fresh;
  size_ = n;
}

}  // namespace kst
