#include "platform/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error/core_error.hpp"
#include "platform/memory/program_file_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

// Reads the error, so the status has to be a failed one. An error that is not an I/O error also
// gives kOther.
IoKind io_kind_of(const Status& st) {
  const auto* e = as_core_error(st.error());
  return e && e->code == CoreErrorCode::kIo ? e->io.kind : IoKind::kOther;
}

TEST(LinuxProgramFile, ReplacesInOneStepKeepingTheModeThenStartsTheNewProgram) {
  test::TempDir tmp;
  const fs::path exe = tmp / "kestralon";
  // The old script writes nothing, so a marker file can only come from the new one.
  test::write_file(exe, "#!/bin/sh\nexit 3\n");
  ::chmod(exe.c_str(), 0750);
  auto file = make_linux_program_file(exe);
  const std::string next = "#!/bin/sh\necho \"$1\" > \"$2\"\n";
  ASSERT_TRUE(file->replace(as_bytes(next)));
  EXPECT_EQ(test::read_file(exe), next);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits besides the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // One entry means that no temporary file was left beside the program. This has to be counted
  // before the marker is written to the same folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // The first element is the program itself, so the script sees "started" as $1 and the marker's
  // path as $2.
  ASSERT_TRUE(file->start_again({exe.string(), "started", (tmp / "marker").string()}));
  // The shell creates the marker before echo fills it, so existence alone could be seen too early.
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(tmp / "marker") && fs::file_size(tmp / "marker") > 0; },
                               std::chrono::seconds(10)));
  EXPECT_EQ(test::read_file(tmp / "marker"), "started\n");
}

TEST(LinuxProgramFile, RefusesWhatIsNotAPlainFile) {
  test::TempDir tmp;
  auto missing = make_linux_program_file(tmp / "gone" / "kestralon");
  auto st = missing->replace(as_bytes(std::string("x")));
  ASSERT_FALSE(st);
  EXPECT_EQ(io_kind_of(st), IoKind::kNotFound);

  fs::create_directory(tmp / "dir");
  auto dir = make_linux_program_file(tmp / "dir");
  EXPECT_FALSE(dir->replace(as_bytes(std::string("x"))));
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));

  test::write_file(tmp / "real", "old");
  fs::create_symlink(tmp / "real", tmp / "link");
  // A symbolic link is refused rather than followed, and its target keeps the old bytes.
  EXPECT_FALSE(make_linux_program_file(tmp / "link")->replace(as_bytes(std::string("new"))));
  EXPECT_EQ(test::read_file(tmp / "real"), "old");
}

TEST(MemoryProgramFile, KeepsWhatItWasGivenAndFailsAsTold) {
  MemoryProgramFile file;
  ASSERT_TRUE(file.replace(as_bytes(std::string("v2"))));
  EXPECT_EQ(to_string(*file.contents()), "v2");
  file.fail_replace = IoKind::kPermissionDenied;
  auto st = file.replace(as_bytes(std::string("v3")));
  EXPECT_EQ(io_kind_of(st), IoKind::kPermissionDenied);
  EXPECT_EQ(to_string(*file.contents()), "v2");
}

}  // namespace
}  // namespace kst::platform
