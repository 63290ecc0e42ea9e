#pragma once
// Small Go programs that tests build offline against Debian's Go packages (GOPATH mode over
// /usr/share/gocode), so a second, independent implementation can check ours.

#include <filesystem>
#include <optional>
#include <string>

namespace kst::test {

// Builds `source` (one main package) into `dir`/name and answers the program's path, or nothing
// when Go or a needed package is not installed (`why` then says what failed).
std::optional<std::filesystem::path> go_peer_build(const std::filesystem::path& dir, const std::string& name,
                                                   const std::string& source, std::string& why);

}  // namespace kst::test
