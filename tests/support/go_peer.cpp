/*
 * Turns Go source text into an executable for a test: it looks up the go tool, writes the source
 * next to the output path and runs a single offline build. A failure at either check comes back as
 * an empty optional with its cause in `why`.
 */
#include "tests/support/go_peer.hpp"

#include <chrono>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

std::optional<std::filesystem::path> go_peer_build(const std::filesystem::path& dir, const std::string& name,
                                                   const std::string& source, std::string& why) {
  const auto go = find_program("go");
  if (!go) {
    why = "go is not installed";
    return std::nullopt;
  }
  const std::filesystem::path src = dir / (name + ".go"), out = dir / name;
  write_file(src, source);
  // A shared build cache keeps later builds of the same peers to a link step.
  const auto cache = std::filesystem::temp_directory_path() / "kst-test-gocache";
  // With modules and the proxy off, imports resolve from the GOPATH and Go's own library, so a
  // package that is not installed fails the build instead of being downloaded.
  const auto r = run_program({go->string(), "build", "-o", out.string(), src.string()},
                             environment_with({{"GOPATH", "/usr/share/gocode"},
                                               {"GO111MODULE", "off"},
                                               {"GOFLAGS", std::nullopt},
                                               {"GOPROXY", "off"},
                                               {"GOCACHE", cache.string()}}),
                             std::chrono::minutes(3));
  if (r.exit_code != 0) {
    why = "go build failed: " + r.err;
    return std::nullopt;
  }
  return out;
}

}  // namespace kst::test
