#include "tests/support/swtpm_fixture.hpp"

#include <cstdlib>

namespace kst::test {

using namespace std::chrono_literals;

std::unique_ptr<SwtpmFixture> SwtpmFixture::start(std::string* why) {
  // The TPM library writes its own error lines to standard error unless told not to.
  ::setenv("TSS2_LOG", "all+none", 0);
  std::unique_ptr<SwtpmFixture> f(new SwtpmFixture());
  const auto& t = f->dir_.path();
  std::filesystem::create_directories(t / "state");
  const std::string sock = (t / "tpm.sock").string();
  f->swtpm_ =
      ChildProcess::start({{"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + (t / "state").string(), "--server",
                            "type=unixio,path=" + sock, "--ctrl", "type=unixio,path=" + sock + ".ctrl", "--flags",
                            "not-need-init,startup-clear", "--log", "file=" + (t / "swtpm.log").string()},
                           environment_with({}),
                           t / "swtpm.out",
                           t / "swtpm.err",
                           std::nullopt});
  if (!f->swtpm_) {
    *why = "swtpm cannot be started";
    return nullptr;
  }
  // Ready when the control channel answers (probing the data socket would take the one client slot).
  const bool ready = wait_until(
      [&] {
        return run_program({"swtpm_ioctl", "--unix", sock + ".ctrl", "-g"}, environment_with({}), 5s).exit_code == 0;
      },
      10s);
  if (!ready) {
    *why = "swtpm did not come up: " + read_file(t / "swtpm.err") + read_file(t / "swtpm.log");
    return nullptr;
  }
  return f;
}

SwtpmFixture::~SwtpmFixture() {
  if (swtpm_) swtpm_->stop();
}

}  // namespace kst::test
