/*
 * Turns a script into a running server with a known port: it starts the child, polls for the port
 * file, then parses it. Each failure gives nothing and no reason, which is left in the two output
 * files.
 */
#include "tests/support/python_server.hpp"

#include <charconv>

#include "tests/support/temp_dir.hpp"

namespace kst::test {

std::optional<PythonServer> python_server_start(const std::vector<std::string>& args,
                                                const std::filesystem::path& port_file,
                                                const std::filesystem::path& log_dir) {
  const std::filesystem::path python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) return std::nullopt;
  std::vector<std::string> argv{python.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start({argv, environment_with({}), log_dir / "server.out", log_dir / "server.err", {}});
  if (!child) return std::nullopt;
  PythonServer s{std::move(*child), 0};
  // A script that fails (a missing module, a bad argument) ends at once: no need to wait it out.
  bool ended = false;
  const bool up = wait_until(
      [&] {
        if (std::filesystem::exists(port_file)) return true;
        // Looks without blocking; the flag tells a dead child from a port file, since both end the
        // wait with true.
        ended = s.process.wait_for(std::chrono::milliseconds(0)).has_value() || !s.process.running();
        return ended;
      },
      std::chrono::seconds(20));
  if (!up || ended) return std::nullopt;
  const std::string text = read_file(port_file);
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole file must be one number from 1 to 65535: "8080" passes, while "8080" with a newline
  // after it is refused.
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) return std::nullopt;
  s.port = port;
  return s;
}

}  // namespace kst::test
