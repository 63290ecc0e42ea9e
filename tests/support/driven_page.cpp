/*
 * Hands a call to the page's driver through files in a shared folder and waits for the answer
 * file.
 */
#include "tests/support/driven_page.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

std::string driven_page_call(const std::filesystem::path& folder, const std::string& call) {
  const std::filesystem::path answer = folder / "answer";
  std::filesystem::remove(answer);
  write_file(folder / "request.tmp", call);
  // The rename makes the request appear whole, never half written.
  std::filesystem::rename(folder / "request.tmp", folder / "request");
  if (!wait_until([&] { return std::filesystem::exists(answer); }, std::chrono::seconds(30))) return "no answer";
  return read_file(answer);
}

}  // namespace kst::test
