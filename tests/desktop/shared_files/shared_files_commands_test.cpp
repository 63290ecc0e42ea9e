// The Shared files commands' arguments as the pages send them, through the command rows
// themselves: the two records come as an object or as the array of their values.

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "desktop/shared_files/shared_files_service.hpp"

namespace kst::desktop::shared_files {
namespace {

// Returns only the status of decoding; the command itself is not run. The first row with a
// matching name decides. When none matches, ADD_FAILURE fails the test in addition to the returned
// Error, because the Error alone would satisfy a case that expects a refusal.
Status decoded(const std::vector<commands::CommandEntry>& rows, const std::string& name, const std::string& args) {
  for (const auto& row : rows) {
    if (row.name != name) continue;
    auto value = json::parse(args);
    EXPECT_TRUE(value.ok()) << args;
    return row.decode_args(commands::CommandCall{name, std::move(value).value(), "main", args});
  }
  ADD_FAILURE() << "no row " << name;
  return Error("no row");
}

// The array form has no keys, so order and length carry the meaning: settings takes seven values
// and file takes six, and one fewer or one more is refused. A null in the name's place is refused
// too, although the length is right.
TEST(SharedFilesCommands, RecordArgumentsInObjectAndArrayForm) {
  SharedFilesService service;
  const auto rows = service.commands();
  struct Case {
    std::string name, args;
    bool ok;
  } cases[] = {
      {"shared_files_configure",
       R"({"settings":{"path":"/srv/p","name":"P","hidden":false,"internet":true,"remote_management":false,)"
       R"("remote_after_restart":false,"keep_awake":true}})",
       true},
      {"shared_files_configure", R"({"settings":["/srv/p","P",false,true,false,false,true]})", true},
      {"shared_files_configure", R"({"settings":["/srv/p","P",false,true,false,false]})", false},
      {"shared_files_configure", R"({"settings":["/srv/p","P",false,true,false,false,true,true]})", false},
      {"shared_files_configure", R"({"settings":["/srv/p",null,false,true,false,false,true]})", false},
      {"shared_files_download", R"({"file":["k","s","r","e","v","a.txt"]})", true},
      {"shared_files_download",
       R"({"file":{"key":"k","share_id":"s","revision":"r","entry_id":"e","version":"v",)"
       R"("name":"a.txt"}})",
       true},
      {"shared_files_download", R"({"file":["k","s","r","e","v"]})", false},
      {"shared_files_download", R"({"file":["k","s","r","e","v","a.txt","x"]})", false},
  };
  // EXPECT goes on after a mismatch, and the printed args tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(decoded(rows, c.name, c.args).ok(), c.ok) << c.args;
}

}  // namespace
}  // namespace kst::desktop::shared_files
