#pragma once
// What a send knows of the file it reads: the size and last-write time it had when the send
// began, checked again at every attempt (a file rewritten in place between attempts would
// otherwise reach the receiver as old chunks followed by new ones), and the digest of its whole
// content, which the receiver checks before it keeps the file.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::filesend {

struct SourceStamp {
  std::uint64_t size = 0;
  std::filesystem::file_time_type written{};
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// Io NotFound when the file cannot be read.
Result<SourceStamp> source_stamp_read(const std::filesystem::path& path);
// Success while the file still has `stamp`; otherwise the "source changed" error below.
Status source_stamp_check(const std::filesystem::path& path, const SourceStamp& stamp);

// Io InvalidData "the source file changed while it was being sent": final, never retried.
Error source_changed_error();
bool source_changed(const Error& e);

// BLAKE3 of the first `stamp.size` bytes of the file, read front to back; the source-changed
// error when the file is shorter, longer or has another stamp after the read. `stopped` (asked
// between reads) ends it with Cancelled.
Result<crypto::Bytes32> source_digest(const std::filesystem::path& path, const SourceStamp& stamp,
                                      const std::function<bool()>& stopped = {});

}  // namespace kst::filesend
