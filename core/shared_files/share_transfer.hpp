#pragma once
// A listed file sent to a paired device: prepared (hashed, keyed), streamed as sealed 1 MiB chunks
// under the file-send chunk cipher, and verified on the receiving side against its manifest. A file
// that changes at any point between the scan and the last chunk is never delivered as the listed
// one: the last chunk is withheld and "file changed" reported.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/manifest.hpp"
#include "core/shared_files/share_messages.hpp"
#include "core/shared_files/shared_catalog.hpp"

namespace kst::shared_files {

inline constexpr std::uint64_t kShareChunkSize = 1'048'576;
inline constexpr std::uint64_t kShareFileMax = std::uint64_t{1} << 40;
inline constexpr std::string_view kTooLargeText = "The file exceeds the sharing size limit.";

struct SharedTransfer {
  std::string transfer_id;
  filesend::Manifest manifest;
  crypto::Key32 content_key;
  ShareFd file;  // at the start of the file

  // What the sealed answer to the fetch carries.
  Download download() const;
};

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual Status write(std::uint64_t seq, bool last, ByteView sealed) = 0;
  // Once, after the last chunk.
  virtual Status finish() = 0;
};

struct SourceChunk {
  enum class State : std::uint8_t { kReady, kPending, kEnded };
  State state = State::kPending;
  Bytes sealed;
};

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual Result<SourceChunk> chunk(std::uint64_t seq) = 0;
};

// How long a receiver waits for a chunk that is not there yet, and how it waits.
struct ChunkWait {
  const Clock& clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds limit{120'000};
  std::chrono::milliseconds poll{200};
};

// The file's manifest under `name` (its MIME type from the extension) and a fresh content key.
// The descriptor is consumed either way.
Result<SharedTransfer> shared_transfer_prepare(ShareFd file, std::string transfer_id, std::string_view name,
                                               const KeepGoing& keep_going);

// Sends every chunk to the sink, then finishes it. A failure leaves the sink unfinished.
Status shared_transfer_send(SharedTransfer transfer, ChunkSink& sink, const KeepGoing& keep_going,
                            const Progress& progress);

// Reads, opens and writes every chunk and checks length and hash; the caller discards what was
// written when this fails.
Status shared_download_verify(const Download& download, ChunkSource& source,
                              const std::function<Status(ByteView)>& write, const KeepGoing& keep_going,
                              const Progress& progress, const ChunkWait& wait);

// Reads until `want` bytes are in or the file ends (interrupted reads retried); answers how many.
Result<std::size_t> share_read_full(int fd, std::uint8_t* out, std::size_t want);

// The count rounded up to a multiple of 64 KiB, at least 64 KiB.
std::uint64_t share_size_bucket(std::uint64_t count);

}  // namespace kst::shared_files
