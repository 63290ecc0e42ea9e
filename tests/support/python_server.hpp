#pragma once
// A Python server a test starts as a child: the script binds a port, then writes it (by rename, so
// it is never read half-written) into a port file the test names. Shared by the stand-in servers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace kst::test {

struct PythonServer {
  ChildProcess process;
  int port = 0;
};

// Runs python3 with `args` (the script first, then its arguments, `port_file` among them), its
// output in `log_dir`, and waits up to 20 s for the port. Nothing when python3 is missing, the
// child ends before it listens, or the port file never holds a port.
std::optional<PythonServer> python_server_start(const std::vector<std::string>& args,
                                                const std::filesystem::path& port_file,
                                                const std::filesystem::path& log_dir);

}  // namespace kst::test
