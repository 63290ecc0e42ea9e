/*
 * Pins the exact JSON text that the status and peer records are written as, and how the two
 * command argument records are read. The reading tests pass a table of JSON texts through one
 * shared template, which parses each text, gives the value to the record decoder and compares the
 * record or the whole error message. Key order and error wording are therefore part of what is
 * checked.
 */
#include "desktop/shared_files/shared_files_records.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::shared_files {
namespace {

// Fields not set here still appear in the output: internet is false, skipped is 0, and error and
// internet_error are null instead of being left out.
TEST(SharedFilesRecords, StatusIsShareStatusThenServiceKeys) {
  SharedFilesStatus s;
  s.share_id = "s1";
  s.name = "Photos";
  s.enabled = true;
  s.available = true;
  s.revision = "r7";
  s.entries = 120;
  s.scanned_at = 1700000000;
  s.path = "E:\\Photos";
  s.keep_awake = true;
  s.active_downloads = 1;
  s.listener_port = 47100;
  EXPECT_EQ(json::record_encode(s),
            R"({"share_id":"s1","name":"Photos","enabled":true,"available":true,"internet":false,)"
            R"("remote_management":false,"revision":"r7","entries":120,"skipped":0,"scanned_at":1700000000,)"
            R"("error":null,"path":"E:\\Photos","hidden":false,"keep_awake":true,"remote_after_restart":false,)"
            R"("active_downloads":1,"listener_port":47100,"internet_error":null})");
  EXPECT_EQ(json::record_encode(std::vector<SharedFolderPeer>{{"p1", "Desk", true, false}}),
            R"([{"key":"p1","name":"Desk","lan":true,"internet":false}])");
}

struct Case {
  const char* json;
  const char* error;  // null: reads as the wanted record
};

// Reads each case's JSON as a parsed argument value and checks the record or the exact text.
template <class T, std::size_t N>
void expect_reads(Result<T> (*reader)(const json::Value&), const Case (&cases)[N], const T& want) {
  for (const auto& c : cases) {
    const Result<json::Value> v = json::parse(c.json);
    // ASSERT returns from this helper at the first failure, so later cases in the table do not
    // run; the streamed JSON shows where it stopped.
    ASSERT_TRUE(v.ok()) << c.json;
    const Result<T> r = reader(*v);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message();
      EXPECT_EQ(*r, want);
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().message(), c.error) << c.json;
    }
  }
}

TEST(SharedFilesRecords, ConfigureArgument) {
  // The values follow the order of the array form: path, name, hidden, internet,
  // remote_management, remote_after_restart, keep_awake. Swapping two booleans of different value
  // here would break both accepted cases.
  const Configure want{"E:\\Photos", "Photos", false, true, true, false, true};
  // The object holding only name and hidden lacks five fields, and the error names path, the first
  // of them in record order. Too short and too long arrays give different messages: six values
  // report the wanted seven, eight report only that fewer were expected.
  const Case cases[] = {
      {R"({"path":"E:\\Photos","name":"Photos","hidden":false,"internet":true,"remote_management":true,)"
       R"("remote_after_restart":false,"keep_awake":true})",
       nullptr},
      {R"(["E:\\Photos","Photos",false,true,true,false,true])", nullptr},
      {R"({"path":"E:\\Photos","name":"Photos","hidden":false,"internet":true,"remote_management":true,)"
       R"("remote_after_restart":false,"keep_awake":true,"delete_all":true})",
       "unknown field `delete_all`, expected one of `path`, `name`, `hidden`, `internet`, `remote_management`, "
       "`remote_after_restart`, `keep_awake`"},
      {R"({"path":"E:\\Photos","name":"Photos","hidden":"no","internet":true,"remote_management":true,)"
       R"("remote_after_restart":false,"keep_awake":true})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"name":"Photos","hidden":false})", "missing field `path`"},
      {R"(["E:\\Photos","Photos",false,true,true,false])",
       "invalid length 6, expected struct Configure with 7 elements"},
      {R"(["E:\\Photos","Photos",false,true,true,false,true,1])", "invalid length 8, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct Configure"},
  };
  expect_reads(&json::record_decode_value<Configure>, cases, want);
}

TEST(SharedFilesRecords, FetchArgument) {
  const Fetch want{"p1", "s1", "r7", "e2", "v3", "b.txt"};
  // An extra key is refused even when all six fields are present, and null is a type error, not an
  // empty record.
  const Case cases[] = {
      {R"({"key":"p1","share_id":"s1","revision":"r7","entry_id":"e2","version":"v3","name":"b.txt"})", nullptr},
      {R"(["p1","s1","r7","e2","v3","b.txt"])", nullptr},
      {R"({"key":"p1","share_id":"s1","revision":"r7","entry_id":"e2","version":"v3"})", "missing field `name`"},
      {R"({"key":"p1","share_id":"s1","revision":"r7","entry_id":"e2","version":"v3","name":"b.txt","x":0})",
       "unknown field `x`, expected one of `key`, `share_id`, `revision`, `entry_id`, `version`, `name`"},
      {R"(["p1","s1","r7","e2","v3"])", "invalid length 5, expected struct Fetch with 6 elements"},
      {R"(null)", "invalid type: null, expected struct Fetch"},
  };
  expect_reads(&json::record_decode_value<Fetch>, cases, want);
}

}  // namespace
}  // namespace kst::desktop::shared_files
