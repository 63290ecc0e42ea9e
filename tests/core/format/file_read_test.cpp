#include "core/format/file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/error/core_error.hpp"
#include "core/format/fd_write.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::format {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTestCap = 1000;

// Reads `path` on another thread with a deadline, so a reader that blocks fails the test instead
// of hanging it; a blocked reader is released by opening the FIFO for writing.
Result<std::optional<Bytes>> read_with_deadline(const fs::path& path, std::size_t limit) {
  auto pending = std::async(std::launch::async, [&] { return file_read_bounded(path, limit); });
  if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the read blocked on " << path;
  }
  return pending.get();
}

void expect_refused(const Result<std::optional<Bytes>>& r, IoKind kind, const std::string& message) {
  ASSERT_FALSE(r.ok());
  const auto* ce = r.error().kind<CoreError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->code, CoreErrorCode::kIo);
  EXPECT_EQ(ce->io.kind, kind);
  EXPECT_EQ(r.error().message(), message);
}

TEST(FileRead, ReadsRegularFilesUpToTheCapAndTellsAMissingOne) {
  test::TempDir dir;
  const auto missing = file_read_bounded(dir / "absent.json", kTestCap);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kTestCap}) {
    test::write_file(dir / "doc.json", std::string(size, 'a'));
    const auto r = file_read_bounded(dir / "doc.json", kTestCap);
    ASSERT_TRUE(r.ok()) << size;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->size(), size);
  }
  // A file of size 0 in fstat whose reads give bytes (as /proc files do) is read to its end.
  const auto proc = file_read_bounded("/proc/self/status", 1 << 20);
  ASSERT_TRUE(proc.ok());
  EXPECT_GT((*proc)->size(), 0u);
}

// Each fixture once: a FIFO without a writer, a link into a device that never ends, a directory,
// a sparse file far over the cap and one a byte over it, a /proc file that grows past the cap.
TEST(FileRead, RefusesWhatIsNotASmallRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  fs::create_directory(dir / "folder.json");
  {
    const int fd = ::open((dir / "sparse.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 29), 0);  // 1.5 GiB, no blocks
    ::close(fd);
  }
  test::write_file(dir / "one-over.json", std::string(kTestCap + 1, 'a'));
  struct Case {
    const char* name;
    fs::path path;
    IoKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"fifo", dir / "fifo.json", IoKind::kInvalidInput, "io error: fifo.json is not a regular file"},
      {"dev zero", dir / "zero.json", IoKind::kInvalidInput, "io error: zero.json is not a regular file"},
      {"folder", dir / "folder.json", IoKind::kInvalidInput, "io error: folder.json is not a regular file"},
      {"sparse", dir / "sparse.json", IoKind::kFileTooLarge, "io error: sparse.json is larger than 1000 bytes"},
      {"one over", dir / "one-over.json", IoKind::kFileTooLarge, "io error: one-over.json is larger than 1000 bytes"},
      {"grows", "/proc/self/maps", IoKind::kFileTooLarge, "io error: maps is larger than 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(read_with_deadline(c.path, c.path == "/proc/self/maps" ? 10 : kTestCap), c.kind, c.message);
  }
}

// A pipe hands its bytes over as they are written: the read goes on across the short reads until
// the buffer is full, stops short only at the end, and a descriptor that refuses reads answers none.
TEST(FdReadFull, FillsTheBufferAcrossShortReadsAndStopsAtTheEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread writer([w = p[1]] {
    for (std::string_view part : {"abc", "defg", "hij"}) {
      ASSERT_TRUE(fd_write_all(w, part));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(w);
  });
  std::uint8_t buf[8] = {};
  EXPECT_EQ(fd_read_full(p[0], buf), std::optional<std::size_t>(8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 8), "abcdefgh");
  EXPECT_EQ(fd_read_full(p[0], buf), std::optional<std::size_t>(2));  // "ij", then the end
  EXPECT_EQ(fd_read_full(p[0], buf), std::optional<std::size_t>(0));
  writer.join();
  ::close(p[0]);
  errno = 0;
  EXPECT_EQ(fd_read_full(p[0], buf), std::nullopt);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace kst::format
