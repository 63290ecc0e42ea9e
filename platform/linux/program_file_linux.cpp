#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "platform/program_file.hpp"

extern char** environ;

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

class LinuxProgramFile final : public ProgramFile {
 public:
  explicit LinuxProgramFile(fs::path path) : path_(std::move(path)) {}

  fs::path path() const override { return path_; }

  Status replace(ByteView contents) override {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return program_file_errno(errno);
    // Only a plain file is replaced: renaming over a link would leave the link's target old.
    if (!S_ISREG(st.st_mode))
      return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, "not a regular file")))
          .context("cannot replace the program file " + path_.string());
    auto written = format::atomic_write_replace(path_, contents);
    if (!written) return Error(written.error()).context("cannot replace the program file " + path_.string());
    return ok_status();
  }

  Status start_again(const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(path_.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path_.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return program_file_errno(rc);
    return ok_status();
  }

 private:
  Error program_file_errno(int err) const {
    return core_error(CoreError::from_errno(err)).context("program file " + path_.string());
  }

  fs::path path_;
};

}  // namespace

Result<fs::path> running_program_path() {
  static const Result<fs::path> resolved = []() -> Result<fs::path> {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot find the program file: " + ec.message());
    return p;
  }();
  return resolved;
}

std::unique_ptr<ProgramFile> make_linux_program_file(fs::path path) {
  return std::make_unique<LinuxProgramFile>(std::move(path));
}

}  // namespace kst::platform
