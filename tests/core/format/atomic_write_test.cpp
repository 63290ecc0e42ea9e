/*
 * Runs atomic_write_replace and atomic_write_create_new on real temporary folders and checks the
 * destination's bytes, its mode and the names left beside it. InjectedOps sits between these
 * functions and the system calls, so a test can make one step fail and see which later steps still
 * run. The process tests fork writers that are killed or raced, because a write cut off halfway
 * needs a process that can die on its own. FatMount provides a mounted FAT image for the path
 * without hard links, and its test is skipped when the mount does not come up.
 */
#include "core/format/atomic_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/error/core_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::format {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Dot files are listed too, so comparing the whole set with the expected names also catches a
// leftover temporary. The set makes the result independent of the directory order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Looser than atomic_write_is_temporary_name on purpose of counting: the middle part is not
// checked, so a leftover with a malformed unique part is still noticed.
bool is_temporary(const std::string& name) { return name.starts_with(".") && name.ends_with(".tmp"); }

std::size_t temporaries_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& name : names_in(dir)) n += is_temporary(name) ? 1 : 0;
  return n;
}

// A success, or an error of another type, fails the test here and yields the static kIo value, so
// callers can read fields without a null check. Treat the reference as living no longer than the
// Status passed in.
const CoreError& core_of(const Status& st) {
  static const CoreError none = CoreError::plain(CoreErrorCode::kIo);
  const CoreError* e = st.ok() ? nullptr : as_core_error(st.error());
  EXPECT_NE(e, nullptr) << (st.ok() ? "succeeded" : st.error().to_string());
  return e ? *e : none;
}

TEST(AtomicWrite, ReplaceLeavesOnlyTheNewContent) {
  TempDir dir;
  const fs::path dest = dir / "vault.json";
  // The old text is the longer one, so overwriting in place without truncating would leave a tail
  // and fail the comparison.
  write_file(dest, "old content that is longer than the new one");
  ASSERT_TRUE(atomic_write_replace(dest, as_bytes("new")).ok());
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"vault.json"}));

  // A replace also has to work when there is nothing to replace yet.
  ASSERT_TRUE(atomic_write_replace(dir / "fresh.vv", as_bytes("made")).ok());
  EXPECT_EQ(read_file(dir / "fresh.vv"), "made");
}

TEST(AtomicWrite, CreateNewWritesOnceThenRefuses) {
  TempDir dir;
  const fs::path dest = dir / "1700000000000-ab12cd34-0f3e.kst";
  ASSERT_TRUE(atomic_write_create_new(dest, as_bytes("first")).ok());
  EXPECT_EQ(read_file(dest), "first");

  const Status again = atomic_write_create_new(dest, as_bytes("second"));
  EXPECT_EQ(core_of(again).code, CoreErrorCode::kAlreadyExists);
  EXPECT_EQ(again.error().message(), "entry already exists: " + dest.string());
  EXPECT_EQ(read_file(dest), "first");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{dest.filename().string()}));

  // Empty data must still publish a file of zero bytes; it does not count as nothing to do.
  ASSERT_TRUE(atomic_write_create_new(dir / "empty", {}).ok());
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST(AtomicWrite, RefusesDestinationsWithoutFolderOrName) {
  TempDir dir;
  const struct {
    fs::path dest;
    std::string_view message;
  } cases[] = {
      {"/", "malformed clip: destination has no parent directory"},
      {"", "malformed clip: destination has no parent directory"},
      {dir.path() / "sub/", "malformed clip: destination has no file name"},
      {dir.path() / "..", "malformed clip: destination has no file name"},
      {dir.path() / "bad\xff", "malformed clip: destination has no file name"},
  };
  // std::filesystem gives "/" itself as its parent, yet it must be reported like the empty path. A
  // trailing slash leaves an empty file name, ".." names no file, and the byte 0xff cannot occur
  // in UTF-8; these three have a parent but no usable name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    // Both functions must refuse with the same code and message, and even the call with empty data
    // may not leave anything in the folder.
    for (const Status& st : {atomic_write_replace(c.dest, as_bytes("x")), atomic_write_create_new(c.dest, {})}) {
      EXPECT_EQ(core_of(st).code, CoreErrorCode::kMalformedClip);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Drops the file type bits and keeps the permission, set-id and sticky bits: a regular file with
// st_mode 0100644 gives 0644.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<unsigned>(st.st_mode) & 07777u;
}

// The process umask for one scope.
struct Umask {
  // ::umask sets the new mask and returns the previous one, so a single call both changes and
  // saves it. The mask belongs to the whole process, so nested scopes must end in reverse order to
  // bring the first one back.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// A replace keeps the replaced file's own bits exactly, whatever the umask would give a new file;
// a new file is 0666 less the umask, or 0600 when private.
TEST(AtomicWrite, ReplaceKeepsTheModeAndPrivateFilesAreOwnerOnly) {
  TempDir dir;
  // Pins the mask for the whole test, so the 0644 expected for shared files below (0666 without
  // 022) does not depend on the environment.
  const Umask umask(022);
  struct Case {
    unsigned before;
    mode_t umask;
  };
  // The masks are picked to clash with the bits: under 077 a new file could not get 0640, and
  // under 022 it could not get 0664. The 0444 case shows that a file without write permission can
  // still be replaced.
  for (const Case c : {Case{0600, 022}, Case{0640, 077}, Case{0664, 022}, Case{0444, 0}}) {
    const Umask inner(c.umask);
    const fs::path dest = dir / "config.json";
    write_file(dest, "old");
    // write_file creates the file under the current mask; chmod ignores the mask, so the starting
    // bits are exact.
    ASSERT_EQ(::chmod(dest.c_str(), c.before), 0);
    // The access argument is for new files, so kPrivate must not tighten an existing one. The
    // second pass replaces the result of the first, so the bits have to survive two replacements.
    for (NewFileAccess access : {NewFileAccess::kShared, NewFileAccess::kPrivate}) {
      ASSERT_TRUE(atomic_write_replace(dest, as_bytes("new"), access).ok());
      EXPECT_EQ(read_file(dest), "new");
      EXPECT_EQ(mode_of(dest), c.before) << std::oct << c.before << " umask " << c.umask;
    }
    fs::remove(dest);
  }
  ASSERT_TRUE(atomic_write_replace(dir / "shared.vv", as_bytes("x")).ok());
  EXPECT_EQ(mode_of(dir / "shared.vv"), 0644u);
  ASSERT_TRUE(atomic_write_create_new(dir / "shared.kst", as_bytes("x")).ok());
  EXPECT_EQ(mode_of(dir / "shared.kst"), 0644u);
  {
    // With a mask of 0 nothing is stripped from a new file, so 0600 can come only from the
    // kPrivate request itself.
    const Umask open_umask(0);
    ASSERT_TRUE(atomic_write_replace(dir / "private.json", as_bytes("x"), NewFileAccess::kPrivate).ok());
    EXPECT_EQ(mode_of(dir / "private.json"), 0600u);
    ASSERT_TRUE(atomic_write_create_new(dir / "private.kst", as_bytes("x"), NewFileAccess::kPrivate).ok());
    EXPECT_EQ(mode_of(dir / "private.kst"), 0600u);
  }
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

// The accepted form is a dot, a non-empty name, a dot, a lower-case hyphenated UUID and ".tmp".
// The refused names each break one part of it, such as the empty name in "..<uuid>.tmp" or a last
// group one digit short, so that other dot files are not taken for temporaries.
TEST(AtomicWrite, TemporaryNamesAreRecognisedExactly) {
  const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  EXPECT_TRUE(atomic_write_is_temporary_name(".config.json." + uuid + ".tmp"));
  EXPECT_TRUE(atomic_write_is_temporary_name(".a." + uuid + ".tmp"));
  for (const std::string& other : std::vector<std::string>{
           ".." + uuid + ".tmp", "config.json." + uuid + ".tmp", ".config.json." + uuid + ".tmp.bak",
           ".config.json." + uuid + "tmp", ".config.json-" + uuid + ".tmp",
           ".config.json.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp", ".config.json.0f1e2d3c4b5a49788695a4b3c2d1e0f9.tmp",
           ".config.json.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f.tmp", ".config.json.tmp", ".tmp", ""})
    EXPECT_FALSE(atomic_write_is_temporary_name(other)) << other;
}

TEST(AtomicWrite, MissingFolderIsAnIoFailure) {
  TempDir dir;
  // The missing parent is not created on the caller's behalf; the call fails and the I/O kind
  // tells why.
  const Status st = atomic_write_replace(dir / "absent" / "f", as_bytes("x"));
  EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
  EXPECT_EQ(core_of(st).io.kind, IoKind::kNotFound);
}

// Real calls, except where a test asks one to fail.
struct InjectedOps : AtomicWriteOps {
  // The *_err fields hold errno values, and 0 means that the real operation runs. They stay in
  // force for later calls until a test changes them, except remove_err_once, which clears itself.
  int write_err = 0;
  // Makes write report success with no progress, which is a different case from an error and could
  // otherwise loop forever.
  bool write_zero = false;
  int eintr_writes = 0;  // this many writes are interrupted first
  // Upper limit on the bytes taken per call, used to force short writes.
  std::size_t max_write = SIZE_MAX;
  int sync_err = 0;
  int rename_err = 0;
  int link_err = 0;
  int noreplace_err = 0;
  int remove_err_once = 0;
  int sync_dir_err = 0;
  // Names of the link, rename and remove calls in order. An entry is added before an injected
  // error is returned, so failed attempts are listed as well; write, sync and sync_dir leave no
  // entry here.
  std::vector<std::string> calls;
  std::vector<fs::path> synced_dirs;

  // Returns an errno value or 0 and reports progress through `written`, which is cleared first so
  // that the early returns below report no progress. A fixed error wins over the zero-byte result,
  // and that wins over the interruptions.
  int write(int fd, ByteView data, std::size_t& written) override {
    written = 0;
    if (write_err) return write_err;
    if (write_zero) return 0;
    if (eintr_writes > 0) {
      --eintr_writes;
      return EINTR;
    }
    return AtomicWriteOps::write(fd, data.first(std::min(data.size(), max_write)), written);
  }
  int sync(int fd) override { return sync_err ? sync_err : AtomicWriteOps::sync(fd); }
  int rename_replace(const fs::path& a, const fs::path& b) override {
    calls.push_back("rename");
    return rename_err ? rename_err : AtomicWriteOps::rename_replace(a, b);
  }
  int link(const fs::path& a, const fs::path& b) override {
    calls.push_back("link");
    return link_err ? link_err : AtomicWriteOps::link(a, b);
  }
  int rename_noreplace(const fs::path& a, const fs::path& b) override {
    calls.push_back("rename_noreplace");
    return noreplace_err ? noreplace_err : AtomicWriteOps::rename_noreplace(a, b);
  }
  int remove(const fs::path& p) override {
    calls.push_back("remove");
    // std::exchange reads and clears the error in one step: the first removal fails and the next
    // one reaches the real call, so a retry can succeed.
    if (int e = std::exchange(remove_err_once, 0)) return e;
    return AtomicWriteOps::remove(p);
  }
  int sync_dir(const fs::path& d) override {
    // Recorded before the error is returned, so a flush that fails is still seen as attempted.
    synced_dirs.push_back(d);
    return sync_dir_err ? sync_dir_err : AtomicWriteOps::sync_dir(d);
  }
};

// Each fault runs against both functions with a new folder and a new InjectedOps, so nothing
// carries over between cases. The arm lambdas capture nothing, which lets them convert to plain
// function pointers.
TEST(AtomicWrite, FailuresLeaveDestinationAndFolderAsTheyWere) {
  const struct {
    const char* name;
    void (*arm)(InjectedOps&);
    IoKind kind;
  } cases[] = {
      {"write fails", [](InjectedOps& o) { o.write_err = EIO; }, IoKind::kOther},
      {"disk full", [](InjectedOps& o) { o.write_err = ENOSPC; }, IoKind::kStorageFull},
      {"write accepts nothing", [](InjectedOps& o) { o.write_zero = true; }, IoKind::kWriteZero},
      {"flush fails", [](InjectedOps& o) { o.sync_err = EIO; }, IoKind::kOther},
      {"rename fails", [](InjectedOps& o) { o.rename_err = EACCES; }, IoKind::kPermissionDenied},
      {"link fails", [](InjectedOps& o) { o.link_err = EACCES; }, IoKind::kPermissionDenied},
  };
  for (const auto& c : cases) {
    for (bool create_new : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (create_new ? " (create-only)" : " (replace)"));
      TempDir dir;
      const fs::path dest = dir / "target";
      // A replace starts with an old file that must survive, a create-only write with an empty
      // folder that must stay empty.
      if (!create_new) write_file(dest, "before");
      InjectedOps ops;
      c.arm(ops);
      const Status st = create_new ? atomic_write_create_new(dest, as_bytes("after"), ops)
                                   : atomic_write_replace(dest, as_bytes("after"), ops);
      // An injected error counts only where its operation is used. Create-only publishes with
      // link, replace with rename_replace, so two of the twelve combinations succeed and skip the
      // failure checks.
      if (create_new && ops.rename_err) {
        EXPECT_TRUE(st.ok());  // create-only never renames over
        continue;
      }
      if (!create_new && ops.link_err) {
        EXPECT_TRUE(st.ok());  // replace never links
        continue;
      }
      EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
      // For the link case, EACCES must come back as a permission failure: it does not say that
      // hard links are unsupported, so it must not be hidden by the exclusive-rename fallback.
      EXPECT_EQ(core_of(st).io.kind, c.kind);
      EXPECT_TRUE(core_error_fmt(core_of(st)).starts_with("io error: "));
      if (create_new) {
        EXPECT_TRUE(names_in(dir.path()).empty());
      } else {
        EXPECT_EQ(read_file(dest), "before");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"target"}));
      }
    }
  }
}

TEST(AtomicWrite, ShortAndInterruptedWritesStillWriteEverything) {
  TempDir dir;
  InjectedOps ops;
  // With at most 3 bytes per call, 1000 bytes take at least 334 successful writes, after two calls
  // that end in EINTR. The loop must advance by the count written and retry an interruption
  // without losing its place.
  ops.max_write = 3;
  ops.eintr_writes = 2;
  const std::string content(1000, 'k');
  ASSERT_TRUE(atomic_write_replace(dir / "f", as_bytes(content), ops).ok());
  EXPECT_EQ(read_file(dir / "f"), content);
}

TEST(AtomicWrite, FolderIsFlushedAfterPublishing) {
  TempDir dir;
  InjectedOps ops;
  ASSERT_TRUE(atomic_write_replace(dir / "a", as_bytes("1"), ops).ok());
  ASSERT_TRUE(atomic_write_create_new(dir / "b", as_bytes("2"), ops).ok());
  // One flush of the parent folder is expected per write, for the replace as well as for the
  // create-only call.
  EXPECT_EQ(ops.synced_dirs, (std::vector<fs::path>{dir.path(), dir.path()}));

  ops.sync_dir_err = EINVAL;  // a file system that cannot flush folders: not a failure
  EXPECT_TRUE(atomic_write_replace(dir / "a", as_bytes("3"), ops).ok());
  ops.sync_dir_err = EIO;
  // The folder is flushed after the rename, so this error arrives when the new content is already
  // in place. A caller must not read kIo as proof that the old content is still there.
  const Status st = atomic_write_replace(dir / "a", as_bytes("4"), ops);
  EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
  EXPECT_EQ(read_file(dir / "a"), "4");
}

TEST(AtomicWrite, CreateNewReportsFailedTemporaryRemovalAfterLinking) {
  TempDir dir;
  InjectedOps ops;
  // After link() the temporary and the destination are two names for one complete file, so failing
  // to remove the first does not harm the second. The failure is reported all the same.
  ops.remove_err_once = EBUSY;
  const Status st = atomic_write_create_new(dir / "c", as_bytes("whole"), ops);
  EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
  EXPECT_EQ(core_of(st).io.kind, IoKind::kResourceBusy);
  EXPECT_EQ(read_file(dir / "c"), "whole");
  // The clean-up pass removed the temporary on its second try.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"c"}));
}

TEST(AtomicWrite, CreateNewFallsBackToExclusiveRenameWithoutHardLinks) {
  // Any of these errors from link() counts as a lack of hard links and sends the write on to
  // rename_noreplace.
  for (int err : {EPERM, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(err);
    TempDir dir;
    InjectedOps ops;
    ops.link_err = err;
    ASSERT_TRUE(atomic_write_create_new(dir / "clip.kst", as_bytes("sealed"), ops).ok());
    EXPECT_EQ(read_file(dir / "clip.kst"), "sealed");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"clip.kst"}));

    // The injected link error comes back whether or not the destination exists, so here it is the
    // exclusive rename that has to detect the existing entry.
    const Status again = atomic_write_create_new(dir / "clip.kst", as_bytes("other"), ops);
    EXPECT_EQ(core_of(again).code, CoreErrorCode::kAlreadyExists);
    EXPECT_EQ(read_file(dir / "clip.kst"), "sealed");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"clip.kst"}));
    // The first write has no "remove" because its rename used up the temporary. In the second the
    // rename is refused, the temporary stays behind, and the clean-up removes it.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"link", "rename_noreplace", "link", "rename_noreplace", "remove"}));
  }
}

TEST(AtomicWrite, CreateNewFailsClearlyWhenNeitherLinkNorExclusiveRenameExists) {
  TempDir dir;
  InjectedOps ops;
  ops.link_err = EPERM;
  // EINVAL is how Linux reports that a file system does not support the exclusive rename flag, so
  // no way to publish is left.
  ops.noreplace_err = EINVAL;
  const Status st = atomic_write_create_new(dir / "clip.kst", as_bytes("sealed"), ops);
  EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
  EXPECT_EQ(core_of(st).io.kind, IoKind::kUnsupported);
  // The error keeps the code of the failed link, EPERM, and not the EINVAL of the fallback.
  EXPECT_EQ(core_of(st).io.os_code, EPERM);
  EXPECT_EQ(core_error_kind(core_of(st)), ErrorKind::kStorage);
  // Trying again on the same file system cannot help, so the error must not be classed as
  // transient.
  EXPECT_FALSE(core_error_is_transient(core_of(st)));
  EXPECT_TRUE(names_in(dir.path()).empty());

  ops.noreplace_err = EACCES;  // a real refusal of the fallback is passed on as it is
  EXPECT_EQ(core_of(atomic_write_create_new(dir / "clip.kst", {}, ops)).io.kind, IoKind::kPermissionDenied);
}

// ---- processes ----

// "<length>:<generation>\n" then `length` bytes derived from the generation.
std::string generation_content(std::uint32_t gen) {
  // Lengths run from 1 byte to 1 MiB and vary with the generation: 7 * 7919 = 55433 gives 55434
  // bytes for generation 7, and generation 0 gives 1. Neighbouring generations differ in size, so
  // a mixture of two would show.
  const std::size_t len = 1 + (gen * 7919u) % (1024 * 1024);
  std::string s = std::to_string(len) + ":" + std::to_string(gen) + "\n";
  for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + (gen + i) % 26));
  return s;
}

// Takes just the generation from the header, rebuilds the whole content and compares it. A wrong
// length field, missing tail, foreign bytes or extra bytes therefore fail without separate checks.
bool is_complete_generation(const std::string& s) {
  const auto colon = s.find(':');
  const auto nl = s.find('\n');
  if (colon == std::string::npos || nl == std::string::npos || colon > nl) return false;
  const auto gen = static_cast<std::uint32_t>(std::stoul(s.substr(colon + 1, nl - colon - 1)));
  return s == generation_content(gen);
}

// Waits for one byte from `fd` for at most `ms`; false on time-out or end of file.
bool wait_byte(int fd, int ms) {
  // If the writer dies, the closed pipe makes poll return at once and read gives 0, so the result
  // is false without waiting for the time-out. This needs the parent's own copy of the write end
  // to be closed first.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char b = 0;
  return ::read(fd, &b, 1) == 1;
}

TEST(AtomicWriteProcesses, KilledReplaceNeverLeavesTargetBroken) {
  TempDir dir;
  const fs::path dest = dir / "watermark.vv";
  // A complete file is in place before the first kill, so the target has to be readable and whole
  // from then on.
  ASSERT_TRUE(atomic_write_replace(dest, as_bytes(generation_content(0))).ok());
  // The fixed seed repeats the same delays in each run; where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipefd[0]);
      // Contents made up front, so the loop spends its time inside the writes.
      std::vector<std::string> contents;
      // Generations differ from round to round: round 3 writes 31 to 34.
      for (std::uint32_t g = 1; g <= 4; ++g) contents.push_back(generation_content(round * 10u + g));
      // The time limit and the loop limit end a child that is left running because the parent
      // stopped at a failed assertion. Normally the kill comes long before.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int i = 0; i < 1000000 && std::chrono::steady_clock::now() < deadline; ++i) {
        // _exit skips destructors and exit handlers, so the forked copy does not clean up the
        // folder the parent still uses.
        if (!atomic_write_replace(dest, as_bytes(contents[i % contents.size()])).ok()) ::_exit(2);
        if (i == 0) (void)!::write(pipefd[1], "w", 1);
      }
      ::_exit(0);
    }
    ::close(pipefd[1]);
    ASSERT_TRUE(wait_byte(pipefd[0], 10000)) << "writer never finished its first write";
    ::close(pipefd[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));  // a random point of the writer's loop
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure that the writer is gone before the folder is examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A writer that ended by itself was not interrupted, so the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with " << status;

    const std::string now = read_file(dest);
    ASSERT_FALSE(now.empty());
    ASSERT_TRUE(is_complete_generation(now)) << "target holds " << now.size() << " bytes of a half write";
    // The writer does one write at a time, so a kill can strand one temporary at most.
    ASSERT_LE(temporaries_in(dir.path()), 1u);

    ASSERT_TRUE(atomic_write_replace(dest, as_bytes(generation_content(7))).ok());
    ASSERT_EQ(read_file(dest), generation_content(7));
    ASSERT_LE(temporaries_in(dir.path()), 1u) << "the next write added a temporary";
    // Clearing the leftover lets the limit of one temporary hold again in the next round. names_in
    // returns a copy, so removing files does not disturb the loop.
    for (const auto& name : names_in(dir.path()))
      if (is_temporary(name)) fs::remove(dir / name);
  }
}

TEST(AtomicWriteProcesses, RacingCreateOnlyWritersHaveExactlyOneWinner) {
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const fs::path dest = dir / ("clip-" + std::to_string(round) + ".kst");
    int gate[2];
    // Both children block reading this pipe until its last write end closes. Each child must
    // therefore close its own copy, or it would keep itself waiting.
    ASSERT_EQ(::pipe(gate), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = ::fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        ::close(gate[1]);
        char b;
        (void)!::read(gate[0], &b, 1);  // both start when the gate closes
        // The content names its writer, A or B, so the parent can match the file to the winner.
        // Exit code 17 stands for kAlreadyExists and 1 for another failure.
        const Status st = atomic_write_create_new(dest, as_bytes(std::string("writer ") + char('A' + k)));
        if (st.ok()) ::_exit(0);
        const CoreError* e = as_core_error(st.error());
        ::_exit(e && e->code == CoreErrorCode::kAlreadyExists ? 17 : 1);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int codes[2];
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ASSERT_EQ(::waitpid(kids[k], &status, 0), kids[k]);
      ASSERT_TRUE(WIFEXITED(status));
      codes[k] = WEXITSTATUS(status);
    }
    // Either child may win, so the codes are compared without order. {0, 17} rules out two
    // winners, two losers and a loser that failed for another reason.
    std::multiset<int> got(codes, codes + 2);
    ASSERT_EQ(got, (std::multiset<int>{0, 17}));
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_EQ(read_file(dest), std::string("writer ") + char('A' + winner));
  }
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

// ---- a real FAT file system ----

// A FAT image mounted through FUSE for the length of a test; skipped where the tools or /dev/fuse
// are missing.
class FatMount {
 public:
  // Leaving early at any step keeps mounted_ false, which the test takes as a reason to skip.
  explicit FatMount(const fs::path& base) : image_(base / "fat.img"), mount_(base / "mnt") {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !tool("mkfs.fat") || !tool("fusefat")) return;
    fs::create_directory(mount_);
    { std::ofstream(image_).close(); }
    // Gives the image its size of 8 MiB before mkfs.fat formats it.
    fs::resize_file(image_, 8 << 20);
    if (run({"mkfs.fat", image_.string()}) != 0) return;
    // With -f fusefat stays in the foreground as a direct child, so it can be polled and reaped
    // through daemon_.
    daemon_ = spawn({"fusefat", "-f", "-o", "rw+", image_.string(), mount_.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The mount appears some time after the start. Until then statfs describes the file system
    // below the mount point, so the type has to be checked as well as the call's success.
    while (std::chrono::steady_clock::now() < deadline) {
      struct statfs s {};
      if (::statfs(mount_.c_str(), &s) == 0 && s.f_type == 0x65735546 /* FUSE */) {
        mounted_ = true;
        return;
      }
      if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        // The process is already reaped; forgetting its id keeps the destructor from waiting for
        // it or signalling a reused id.
        daemon_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FatMount() {
    // Unmounting comes first because it is what lets the daemon end by itself; the kill below is
    // for one that has not gone after ten seconds.
    if (mounted_) (void)run({"fusermount", "-u", mount_.string()});
    if (daemon_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(daemon_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(daemon_, SIGKILL);
          ::waitpid(daemon_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  bool mounted() const { return mounted_; }
  const fs::path& dir() const { return mount_; }

 private:
  static bool tool(const std::string& name) {
    return run({"sh", "-c", "command -v " + name + " >/dev/null || test -x /usr/sbin/" + name}) == 0;
  }
  // Starts a program with its output discarded and a fixed PATH that includes the sbin folders.
  // Returns the child's id without waiting, or -1 if fork fails; a program that cannot be executed
  // shows up as exit code 127.
  static pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }
  // Waits for the program and returns its exit code, or -1 if it could not be forked or was ended
  // by a signal.
  static int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path image_, mount_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
};

TEST(AtomicWriteFat, WritesOnAFolderWithoutHardLinks) {
  TempDir base;
  // Declared after `base`, so it is destroyed first and the image is unmounted before its folder
  // goes away.
  FatMount fat(base.path());
  if (!fat.mounted()) GTEST_SKIP() << "no FAT mount here (needs /dev/fuse, mkfs.fat and fusefat)";

  const fs::path vv = fat.dir() / "ab12cd34.vv";
  ASSERT_TRUE(atomic_write_replace(vv, as_bytes("one")).ok());
  ASSERT_TRUE(atomic_write_replace(vv, as_bytes("two")).ok());
  EXPECT_EQ(read_file(vv), "two");

  // Confirms the condition the test relies on: if link() worked here, the create-only write would
  // not reach its fallback.
  ASSERT_NE(::link(vv.c_str(), (fat.dir() / "probe").c_str()), 0) << "this FAT mount has hard links after all";
  const fs::path clip = fat.dir() / "1700000000000-ab12cd34-0f3e.kst";
  const Status st = atomic_write_create_new(clip, as_bytes("sealed"));
  if (st.ok()) {
    // The file system offers an exclusive rename: the fallback carried the write.
    EXPECT_EQ(read_file(clip), "sealed");
    EXPECT_EQ(core_of(atomic_write_create_new(clip, as_bytes("x"))).code, CoreErrorCode::kAlreadyExists);
    EXPECT_EQ(read_file(clip), "sealed");
  } else {
    // Neither links nor an exclusive rename: a clear, lasting failure instead of a silent one.
    EXPECT_EQ(core_of(st).code, CoreErrorCode::kIo);
    EXPECT_EQ(core_of(st).io.kind, IoKind::kUnsupported);
    EXPECT_FALSE(fs::exists(clip));
  }
  EXPECT_EQ(temporaries_in(fat.dir()), 0u);
}

}  // namespace
}  // namespace kst::format
