/*
 * Detects whether a file has changed during a send by comparing its size and write time with a
 * stamp taken earlier, and hashes its content under the same guard. A mismatch, or a file that can
 * no longer be opened or read at check time, becomes one error that source_changed can recognise.
 */
#include "core/filesend/source_file.hpp"

#include <fstream>

#include "core/crypto/blake3.hpp"
#include "core/error/core_error.hpp"

namespace kst::filesend {
namespace {

// source_changed recognises the error by this exact text as well as by its code and kind, so both
// sides share the constant.
constexpr std::string_view kChangedText = "the source file changed while it was being sent";
constexpr std::size_t kDigestRead = 1 << 20;

}  // namespace

Result<SourceStamp> source_stamp_read(const std::filesystem::path& path) {
  std::error_code ec;
  SourceStamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (!ec) stamp.written = std::filesystem::last_write_time(path, ec);
  if (ec)
    return core_error(
        CoreError::from_io(io_failure(IoKind::kNotFound, "cannot read " + path.string() + ": " + ec.message())));
  return stamp;
}

Status source_stamp_check(const std::filesystem::path& path, const SourceStamp& stamp) {
  auto now = source_stamp_read(path);
  if (!now.ok() || *now != stamp) return source_changed_error();
  return {};
}

Error source_changed_error() {
  return core_error(CoreError::from_io(io_failure(IoKind::kInvalidData, std::string(kChangedText))));
}

bool source_changed(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c && c->code == CoreErrorCode::kIo && c->io.kind == IoKind::kInvalidData && c->io.text == kChangedText;
}

Result<crypto::Bytes32> source_digest(const std::filesystem::path& path, const SourceStamp& stamp,
                                      const std::function<bool()>& stopped) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return source_changed_error();
  Bytes piece(kDigestRead);
  crypto::Blake3 hash;
  std::uint64_t left = stamp.size;
  // A 2.5 MiB stamp takes three reads of 1, 1 and 0.5 MiB; a size of 0 takes none, and `stopped`
  // is then never asked.
  while (left > 0) {
    if (stopped && stopped()) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece.size()));
    in.read(reinterpret_cast<char*>(piece.data()), want);
    if (in.gcount() != want) return source_changed_error();
    hash.update(ByteView(piece.data(), static_cast<std::size_t>(want)));
    left -= static_cast<std::uint64_t>(want);
  }
  char extra = 0;
  // One byte past the stamped size shows that the file has grown; the stamp check after it also
  // catches a rewrite that kept the size but moved the write time.
  if (in.read(&extra, 1) && in.gcount() == 1) return source_changed_error();
  KST_TRY_STATUS(source_stamp_check(path, stamp));
  return hash.finish();
}

}  // namespace kst::filesend
