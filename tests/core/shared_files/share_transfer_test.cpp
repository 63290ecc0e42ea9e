/*
 * Sends files through the chunking and sealing code into memory and reads them back through the
 * receiving code. A test prepares a transfer from a HostFile, takes its Download, sends into
 * MemoryChunks and then passes that same object to receive() as the source. The Download has to be
 * taken before sending, because sending consumes the transfer. Waiting is simulated with a manual
 * clock, so the time limits are tested without real delay.
 */
#include "core/shared_files/share_transfer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/sha256.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::shared_files {
namespace {

using test::error_text;
const KeepGoing kGoOn = [] { return true; };

struct Sent {
  std::uint64_t seq;
  bool last;
  Bytes sealed;
};

// Keeps what the host sends, and hands it back to a receiver in order.
struct MemoryChunks final : ChunkSink, ChunkSource {
  std::vector<Sent> chunks;
  bool finished = false;
  Status write(std::uint64_t seq, bool last, ByteView sealed) override {
    chunks.push_back({seq, last, Bytes(sealed.begin(), sealed.end())});
    return ok_status();
  }
  Status finish() override {
    finished = true;
    return ok_status();
  }
  // seq is used as an index into chunks; the seq and last values stored beside the bytes are not
  // consulted. Past the end, finished decides the answer: ended for good, or pending, which makes
  // the receiver wait.
  Result<SourceChunk> chunk(std::uint64_t seq) override {
    if (seq >= chunks.size())
      return SourceChunk{finished ? SourceChunk::State::kEnded : SourceChunk::State::kPending, {}};
    return SourceChunk{SourceChunk::State::kReady, chunks[seq].sealed};
  }
};

struct HostFile {
  // tmp must stay declared before path, which is built from it. The directory and file last as
  // long as this object, so a test can still rewrite the file after preparing a transfer.
  test::TempDir tmp;
  std::filesystem::path path = tmp / "file.bin";
  explicit HostFile(const std::string& content) { test::write_file(path, content); }
  ShareFd open() const { return ShareFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
  SharedTransfer prepare() const {
    auto t = shared_transfer_prepare(open(), "t1", "report.pdf", kGoOn);
    EXPECT_TRUE(t.ok()) << error_text(t);
    return std::move(t).value();
  }
};

Status receive(const Download& d, ChunkSource& source, std::string& out, ManualClock& clock) {
  // The sleep function only moves the clock forward. A source that stays pending thus runs into
  // the receiver's time limit at once, whereas a sleep that left the clock alone would never get
  // there.
  const ChunkWait wait{clock, [&](std::chrono::milliseconds ms) { clock.advance(ms); }};
  return shared_download_verify(
      d, source,
      [&](ByteView b) {
        out.append(as_text(b));
        return ok_status();
      },
      kGoOn, nullptr, wait);
}

TEST(ShareTransfer, ChunksOfAFileRoundTripAcrossSizes) {
  constexpr std::size_t kMiB = kShareChunkSize;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunk_sizes;  // sealed
  };
  // Sealing adds 16 bytes to each chunk. An empty file still gives one chunk of 0 + 16, a file of
  // exactly one chunk size is not followed by an empty chunk, and one byte more gives a second
  // chunk of 1 + 16 = 17.
  for (const Case& c : {Case{0, {16}}, Case{kMiB, {kMiB + 16}}, Case{kMiB + 1, {kMiB + 16, 17}}}) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const HostFile f(content);
    SharedTransfer t = f.prepare();
    EXPECT_EQ(t.manifest.size, c.size);
    EXPECT_EQ(t.manifest.mime, "application/pdf");
    EXPECT_EQ(t.manifest.plaintext_hash, crypto::core_sha256(as_bytes(content)));
    // Taken now because t is moved from when it is sent.
    const Download d = t.download();
    MemoryChunks chunks;
    std::vector<std::uint64_t> progress;
    ASSERT_TRUE(shared_transfer_send(std::move(t), chunks, kGoOn, [&](std::uint64_t done, std::uint64_t) {
                  progress.push_back(done);
                }).ok());
    ASSERT_EQ(chunks.chunks.size(), c.chunk_sizes.size()) << c.size;
    for (std::size_t i = 0; i < chunks.chunks.size(); ++i) {
      EXPECT_EQ(chunks.chunks[i].sealed.size(), c.chunk_sizes[i]);
      EXPECT_EQ(chunks.chunks[i].last, i + 1 == chunks.chunks.size());
    }
    EXPECT_TRUE(chunks.finished);
    // This also requires at least one progress call for the empty file, since back() on an empty
    // vector is undefined.
    EXPECT_EQ(progress.back(), c.size);
    std::string out;
    ManualClock clock;
    const Status got = receive(d, chunks, out, clock);
    ASSERT_TRUE(got.ok()) << error_text(got);
    EXPECT_EQ(out, content);
  }
}

TEST(ShareTransfer, AFileThatChangesAfterPreparationIsNeverDelivered) {
  struct Case {
    const char* what;
    std::string after;  // the file's content once prepared
  };
  const std::string original(3000, 'a');
  for (const Case& c : {Case{"appended", original + "b"}, Case{"truncated", original.substr(0, 10)},
                        Case{"same size, other bytes", std::string(3000, 'z')}}) {
    const HostFile f(original);
    SharedTransfer t = f.prepare();
    // O_TRUNC rewrites the same inode, so a descriptor opened during preparation sees the new
    // bytes. Replacing the file by rename would leave that descriptor on the old content and test
    // nothing.
    const int fd = ::open(f.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_EQ(::write(fd, c.after.data(), c.after.size()), static_cast<ssize_t>(c.after.size()));
    ::close(fd);
    MemoryChunks chunks;
    EXPECT_EQ(error_text(shared_transfer_send(std::move(t), chunks, kGoOn, nullptr)), std::string(kFileChangedText))
        << c.what;
    // The original is 3000 bytes, well under one chunk, so the change must be noticed before the
    // first and last chunk is handed over. The third case keeps the size, so a size check alone
    // would miss it.
    EXPECT_TRUE(chunks.chunks.empty()) << c.what;
    EXPECT_FALSE(chunks.finished);
  }
  const HostFile f("x");
  EXPECT_EQ(error_text(shared_transfer_prepare(f.open(), "t", "x", [] { return false; })),
            std::string(kAccessRemovedText));
  // Each kind of item that is not a plain file is named for what it is, not as too large.
  const ShareFd dir(::open(f.tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(error_text(shared_transfer_prepare(ShareFd(::dup(dir.get())), "t", "d", kGoOn)), kFolderNotFileText);
  const auto fifo = f.tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK, opening a pipe for reading would block until a writer appeared, and the
  // test would hang.
  EXPECT_EQ(error_text(shared_transfer_prepare(ShareFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), "t",
                                               "p", kGoOn)),
            kNotPlainFileText);
  const auto link = f.tmp.path() / "link";
  ASSERT_EQ(::symlink(f.path.c_str(), link.c_str()), 0);
  // O_PATH with O_NOFOLLOW gives a descriptor of the link itself. O_NOFOLLOW alone would make open
  // fail on a link, and leaving it out would open the target, a plain file.
  EXPECT_EQ(error_text(shared_transfer_prepare(ShareFd(::open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)), "t", "l",
                                               kGoOn)),
            kLinkNotFileText);
}

// A source that has the chunk only after a given wait.
struct LateSource final : ChunkSource {
  MemoryChunks& inner;
  ManualClock& clock;
  std::chrono::steady_clock::time_point ready_at;
  LateSource(MemoryChunks& i, ManualClock& c, std::chrono::seconds after)
      : inner(i), clock(c), ready_at(c.monotonic() + after) {}
  Result<SourceChunk> chunk(std::uint64_t seq) override {
    // ready_at is fixed at construction, counted from the clock's time then, so the same clock
    // must be given to the receiver or the chunk would never become ready.
    if (clock.monotonic() < ready_at) return SourceChunk{SourceChunk::State::kPending, {}};
    return inner.chunk(seq);
  }
};

TEST(ShareTransfer, ReceiverWaitsUpToTheLimitForAChunk) {
  const HostFile f("payload");
  SharedTransfer t = f.prepare();
  const Download d = t.download();
  MemoryChunks chunks;
  ASSERT_TRUE(shared_transfer_send(std::move(t), chunks, kGoOn, nullptr).ok());
  // The two delays lie on either side of the receiver's limit. Reading does not remove chunks from
  // MemoryChunks, so both rounds reuse one sending, each with a fresh clock.
  for (const auto& [after, ok] :
       {std::pair{std::chrono::seconds(119), true}, std::pair{std::chrono::seconds(121), false}}) {
    ManualClock clock;
    LateSource late(chunks, clock, after);
    std::string out;
    const Status got = receive(d, late, out, clock);
    if (ok) {
      EXPECT_TRUE(got.ok()) << error_text(got);
    } else {
      EXPECT_EQ(error_text(got), "The file stream ended early.");
    }
  }
}

TEST(ShareTransfer, ReceiverRefusesWrongChunksAndSizes) {
  const std::string two_chunks(kShareChunkSize + 5, 'q');
  const HostFile f(two_chunks);
  SharedTransfer t = f.prepare();
  Download d = t.download();
  // A first chunk sealed as the last one does not open as a middle chunk.
  filesend::ChunkCipher cipher(crypto::KeyView(d.content_key), d.manifest.nonce_prefix);
  MemoryChunks forged;
  forged.finished = true;
  // The file is one chunk size plus 5 bytes, so chunk 0 is not the last, yet it is sealed with
  // last = true. The receiver gets only the sealed bytes from this source and must find the
  // mismatch when opening them.
  forged.chunks.push_back({0, true, *cipher.seal(0, true, as_bytes(two_chunks.substr(0, kShareChunkSize)))});
  std::string out;
  ManualClock clock;
  EXPECT_NE(error_text(receive(d, forged, out, clock)), "");

  MemoryChunks ended;
  // With no chunks and finished set, the source answers ended rather than pending, so the error
  // comes without any waiting.
  ended.finished = true;
  EXPECT_EQ(error_text(receive(d, ended, out, clock)), "The file stream ended early.");

  // The source is the same empty one as before, so getting the size error instead of the early end
  // shows that the manifest is checked before a chunk is missed.
  d.manifest.size = kShareFileMax + 1;
  EXPECT_EQ(error_text(receive(d, ended, out, clock)), kTooLargeText);
  d.manifest.size = kShareFileMax;  // allowed: the missing chunks end it
  EXPECT_EQ(error_text(receive(d, ended, out, clock)), "The file stream ended early.");
}

TEST(ShareTransfer, SizeBucket) {
  // A count of zero is lifted to the first bucket, 65,536 itself stays there, and one more moves
  // to 131,072.
  for (const auto& [count, bucket] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 65'536}, {1, 65'536}, {65'536, 65'536}, {65'537, 131'072}})
    EXPECT_EQ(share_size_bucket(count), bucket) << count;
}

}  // namespace
}  // namespace kst::shared_files
