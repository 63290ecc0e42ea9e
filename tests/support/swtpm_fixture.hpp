#pragma once
// A software TPM 2.0 (swtpm in socket mode) for one test: its own state folder and sockets. It
// serves one client at a time.

#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

class SwtpmFixture {
 public:
  // nullptr, with the reason in `why`, when swtpm cannot start on this machine.
  static std::unique_ptr<SwtpmFixture> start(std::string* why);
  ~SwtpmFixture();

  // TCTI configuration for tpm2-tss and the tpm2 tools.
  std::string tcti() const { return "swtpm:path=" + (dir_ / "tpm.sock").string(); }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  SwtpmFixture() = default;
  TempDir dir_;
  std::optional<ChildProcess> swtpm_;
};

}  // namespace kst::test
