#pragma once
// The user's Save given while a spooled file is still arriving. From the chunk the receipt takes
// it at, the opened chunks go into a temporary in the save folder instead of into the spool (the
// chunks spooled before are copied over first, once), hashed in order as they are written; when
// the last one is there the whole is checked against the sender's digest, flushed to the disk and
// handed to `publish`, which gives it its final name. The write-back of what is written is started
// behind the writes on a thread of the save's own, so the writes (and the link they keep moving)
// never wait for the disk's queue, and the closing flush finds little left to write. Until then the file is only the
// temporary: dropped unpublished (a failure, a cancel, an expired parked receipt), it closes and removes it, so a half
// file never looks whole.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/chunk_cipher.hpp"

namespace kst::filesend {

class LiveSave {
 public:
  using Publish = std::function<Result<std::filesystem::path>(const std::filesystem::path& temp)>;
  // The saved file's report (its final path, the sending device's name, its size), called by
  // whoever ends the receipt.
  using Saved = std::function<void(const std::filesystem::path& saved, std::string_view from_name, std::uint64_t size)>;

  // Takes `fd` (open for writing on `temp`, empty). `note`: a file elsewhere naming the temporary for
  // the sweep at the next start, should this process be killed before the save ends; removed with
  // the save.
  LiveSave(int fd, std::filesystem::path temp, Publish publish, Saved saved, std::filesystem::path note = {});
  // The save of a file of `size` in chunks of `chunk_size` goes on in `temp` (open for reading and
  // writing on `fd`), which an earlier run of this program was writing when it stopped: the whole
  // chunks there are kept and hashed again (never the last one: it comes with the sender's
  // digest), the rest cut off. How much is kept is written(); the sender's closing digest is what
  // shows the whole is the file.
  static Result<std::unique_ptr<LiveSave>> resume(int fd, std::filesystem::path temp, Publish publish, Saved saved,
                                                  std::filesystem::path note, std::uint32_t chunk_size,
                                                  std::uint64_t size);
  ~LiveSave();
  LiveSave(const LiveSave&) = delete;
  LiveSave& operator=(const LiveSave&) = delete;

  // Whether the temporary holds the receipt's chunks so far (false: the spool still does).
  bool started() const { return started_; }
  // Copies the first `chunks` chunks of the spool (sealed under `key` with `prefix`) into the
  // temporary, opened; from then on the receipt appends here.
  Status catch_up(const std::filesystem::path& spool, crypto::KeyView key, const NoncePrefix& prefix,
                  std::uint32_t chunk_size, std::uint64_t size, std::uint64_t chunks);
  // One opened chunk, in order.
  Status append(ByteView plain);
  // A resumed receipt goes on after its stored chunks: a failed write may have left part of one.
  Status cut_back(std::uint64_t bytes);
  // The whole file is here: checked against `digest` (when the sender sent one), flushed to the
  // disk and published. The saved path; on failure the temporary goes when this is dropped.
  Result<std::filesystem::path> finish(const std::optional<crypto::Bytes32>& digest);
  // After the file has been reported saved: the file is closed.
  Status settle();
  const Saved& saved() const { return saved_; }
  std::uint64_t written() const { return written_; }

 private:
  class WriteBack;
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path note_;
  Publish publish_;
  Saved saved_;
  crypto::Blake3 hash_;  // of the bytes written so far
  std::uint64_t written_ = 0;
  bool started_ = false;
  std::unique_ptr<WriteBack> writeback_;  // started with the first write; stopped before the fd closes
};

// Where a running receipt finds the Save its user gave. Shared by the receipt and the table that
// lists it; its lock is held only to move the save in or out.
class LiveSaveHandoff {
 public:
  // False when a save is already given, or the receipt has ended (`save` is then left as it is).
  bool give(std::unique_ptr<LiveSave>& save);
  // The save given, if any; `close` also refuses every later one (the receipt is ending).
  std::unique_ptr<LiveSave> take(bool close);
  // Cheap enough for every chunk.
  bool given() const { return given_.load(std::memory_order_acquire); }

 private:
  std::mutex lock_;
  std::unique_ptr<LiveSave> save_;
  bool closed_ = false;
  std::atomic<bool> given_{false};
};

}  // namespace kst::filesend
