#include "core/crypto/blake3.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/secret.hpp"

namespace kst::crypto {

Blake3::Blake3() { blake3_hasher_init(&hasher_); }

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 h;
  blake3_hasher_init_derive_key_raw(&h.hasher_, context.data(), context.size());
  return h;
}

// A keyed or derived-key state holds key material.
Blake3::~Blake3() { secure_wipe(&hasher_, sizeof hasher_); }

Blake3& Blake3::update(ByteView data) {
  blake3_hasher_update(&hasher_, data.data(), data.size());
  return *this;
}

Bytes32 Blake3::finish() const {
  Bytes32 out{};
  blake3_hasher_finalize(&hasher_, out.data(), out.size());
  return out;
}

void Blake3::finish(std::span<std::uint8_t> out) const { blake3_hasher_finalize(&hasher_, out.data(), out.size()); }

Bytes32 blake3(ByteView data) { return Blake3().update(data).finish(); }

Bytes32 blake3_derive_key(std::string_view context, ByteView material) {
  return Blake3::derive_key(context).update(material).finish();
}

Result<Bytes32> blake3_file(const std::filesystem::path& path) {
  constexpr std::size_t kReadSize = 65536;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  auto io_failure = [&](int err) {
    const std::error_code code(err, std::generic_category());
    return Error::of(code, code.message()).context(path.string());
  };
  if (!file) return io_failure(errno);
  std::vector<std::uint8_t> buf(kReadSize);
  Blake3 h;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
    if (n > 0) h.update(ByteView(buf.data(), n));
    if (n < buf.size()) {
      if (std::ferror(file.get())) return io_failure(errno != 0 ? errno : EIO);
      break;
    }
  }
  return h.finish();
}

}  // namespace kst::crypto
