#include "tests/support/xvfb_fixture.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<XvfbFixture> XvfbFixture::start(std::string* why, std::vector<std::string> launcher) {
  if (!find_program("Xvfb")) {
    *why = "Xvfb is not installed";
    return nullptr;
  }
  // Xvfb picks a free display number itself (the first whose abstract socket it can bind in its
  // network namespace) and writes it to stdout once it accepts clients. A number chosen here could
  // be taken by a test starting alongside: the loser's own server exits, and it would go on
  // against the other test's display.
  static std::atomic<int> serial{0};
  const int n = serial++;
  const fs::path number_file = fs::temp_directory_path() / fmt::format("kst-xvfb-{}-{}.display", ::getpid(), n);
  const fs::path err_file = fs::temp_directory_path() / fmt::format("kst-xvfb-{}-{}.err", ::getpid(), n);
  std::vector<std::string> argv = std::move(launcher);
  if (::geteuid() == 0 && find_program("unshare")) {
    for (const char* a : {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c"}) argv.emplace_back(a);
    argv.emplace_back(std::string(kPrivateKeymapFolder) + " && exec \"$@\"");
    argv.emplace_back("sh");
  }
  for (const char* a :
       {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-nolisten", "unix"})
    argv.emplace_back(a);
  auto server = ChildProcess::start({std::move(argv), environment_with({}), number_file, err_file, std::nullopt});
  if (!server) {
    *why = "Xvfb cannot be started";
    return nullptr;
  }
  std::string number;
  bool exited = false;
  const bool up = wait_until(
      [&] {
        if (server->wait_for(0ms)) {
          exited = true;
          return true;
        }
        std::ifstream in(number_file);
        std::string line;
        if (!std::getline(in, line) || in.eof()) return false;  // not yet the whole line
        number = line;
        return true;
      },
      10s);
  std::error_code ec;
  fs::remove(number_file, ec);
  // What the server said stays readable only for a start that failed.
  const std::string said = exited ? read_file(err_file) : std::string();
  fs::remove(err_file, ec);
  if (exited) {
    *why = "Xvfb exited at start: " + said;
    return nullptr;
  }
  if (!up || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    *why = "Xvfb did not report its display within 10 s";
    return nullptr;
  }
  std::unique_ptr<XvfbFixture> f(new XvfbFixture());
  f->server_ = std::move(server);
  f->display_ = ":" + number;
  return f;
}

XvfbFixture::~XvfbFixture() {
  if (server_) server_->stop();
}

std::vector<std::string> XvfbFixture::env() const {
  return environment_with({{"DISPLAY", display_},
                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                           {"NO_AT_BRIDGE", "1"},
                           {kCpuRenderingName, "1"},
                           {"WAYLAND_DISPLAY", std::nullopt}});
}

bool press_keys_until(const std::vector<std::string>& env, const std::string& keys, const std::function<bool()>& done) {
  for (int press = 0; press < 3; ++press) {
    if (run_program({"xdotool", "key", keys}, env, 10s).exit_code != 0) return false;
    if (wait_until(done, 8s)) return true;
  }
  return false;
}

}  // namespace kst::test
