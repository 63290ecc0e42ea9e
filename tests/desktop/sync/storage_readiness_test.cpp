/*
 * Puts one unusable thing after another at the same vault.json path and checks the exact sentence
 * vault_file_problem gives for it. The table pairs a function that makes the state with the
 * expected text, and the loop clears the path before each one.
 */
#include "desktop/sync/storage_readiness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

// Each way a vault.json can be unusable is named, without reading more than a vault file can be
// and without blocking on a FIFO or a device.
TEST(VaultFileProblem, NamesWhatIsWrongWithTheFile) {
  test::TempDir tmp;
  const auto vault = tmp.path() / "vault.json";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;
  };
  const Case cases[] = {
      {"missing", [] {}, "vault.json is missing"},
      {"garbage", [&] { test::write_file(vault, "\x01garbage{"); },
       "vault.json is not a vault file (damaged, or not fully downloaded)"},
      {"empty", [&] { test::write_file(vault, ""); }, "vault.json is empty (not downloaded yet?)"},
      {"2 GiB",
       [&] {
         // Seeking to offset 2147483647 and writing one byte gives a length of 2147483648 without
         // writing the bytes before it.
         std::ofstream f(vault, std::ios::binary);
         f.seekp((std::int64_t{2} << 30) - 1);
         f.put('\0');
       },
       "vault.json is 2147483648 bytes, more than a vault file can be"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(vault.c_str(), 0600), 0); }, "vault.json is a FIFO, not a regular file"},
      {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", vault); },
       "vault.json is a device or socket, not a regular file"},
      {"folder", [&] { std::filesystem::create_directory(vault); }, "vault.json is a folder, not a file"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, since mkfifo, create_symlink and create_directory fail on
    // a path that exists. For the symlink this removes the link, not /dev/zero.
    std::filesystem::remove_all(vault);
    c.make();
    EXPECT_EQ(vault_file_problem(vault).value_or("none"), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace kst::desktop::sync
