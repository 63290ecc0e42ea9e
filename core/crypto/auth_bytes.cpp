#include "core/crypto/auth_bytes.hpp"

namespace kst::crypto {
namespace {

void put_u64_le(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes canonical_auth_bytes(std::string_view label, std::initializer_list<ByteView> fields,
                           std::initializer_list<std::uint64_t> integers) {
  std::size_t total = label.size() + 8 * (fields.size() + integers.size());
  for (ByteView f : fields) total += f.size();
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), label.begin(), label.end());
  for (ByteView f : fields) {
    put_u64_le(out, f.size());
    out.insert(out.end(), f.begin(), f.end());
  }
  for (std::uint64_t v : integers) put_u64_le(out, v);
  return out;
}

}  // namespace kst::crypto
