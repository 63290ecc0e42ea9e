/*
 * Checks the JSON form of Settings in both directions: what record_encode writes, which texts
 * record_decode accepts, and the message for each text it refuses. The encoded text is compared
 * whole, so a renamed or reordered key fails here. Decoding is tried on objects, where keys are
 * matched by name, and on arrays, where position decides.
 */
#include "core/shared_files/shared_files_settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::shared_files {
namespace {

using test::kDecodes;

TEST(SharedFilesSettings, WritesAllEightKeysWithNullRoot) {
  Settings s;
  s.name = "Photos";
  EXPECT_EQ(json::record_encode(s),
            R"({"root":null,"name":"Photos","internet":false,"hidden":false,"remote_management":false,)"
            R"("keep_awake":false,"local_hold":false,"remote_after_restart":true})");

  s.root = RootLocation{"/srv/photos", 2049, 131, "0123456789abcdef0123456789abcdef"};
  s.internet = true;
  const std::string text = json::record_encode(s);
  EXPECT_EQ(text,
            R"({"root":{"path":"/srv/photos","device":2049,"inode":131,"share_id":"0123456789abcdef0123456789abcdef"},)"
            R"("name":"Photos","internet":true,"hidden":false,"remote_management":false,"keep_awake":false,)"
            R"("local_hold":false,"remote_after_restart":true})");
  // Reading back the text just written makes encoder and decoder agree on the nested root as well.
  auto back = json::record_decode<Settings>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(SharedFilesSettings, DefaultsOfTheLastTwoKeys) {
  // The two absent keys have different defaults: false for local_hold, true for
  // remote_after_restart.
  auto s = json::record_decode<Settings>(
      R"({"root":null,"name":"n","internet":true,"hidden":false,"remote_management":true,"keep_awake":false})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_FALSE(s->root);
  EXPECT_FALSE(s->local_hold);
  EXPECT_TRUE(s->remote_after_restart);

  // Array elements follow the order in which the keys are written, inside root too. Six of the
  // eight are given, so the last two take their defaults.
  auto a = json::record_decode<Settings>(R"([["/p",1,2,"id"],"n",true,false,true,false])");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->root, (RootLocation{"/p", 1, 2, "id"}));
  EXPECT_TRUE(a->remote_after_restart);
}

TEST(SharedFilesSettings, EdgeCases) {
  // The first case lacks root and still decodes, while a missing `internet` is an error. An array
  // of five stops before keep_awake, which it must include, and a ninth element is refused as
  // trailing text.
  const test::DecodeCase cases[] = {
      {R"({"name":"n","internet":true,"hidden":false,"remote_management":true,"keep_awake":false})", kDecodes},
      {R"({"name":"n","hidden":false,"remote_management":true,"keep_awake":false})", "missing field `internet`"},
      {R"({"root":{"path":"/p","device":1,"inode":2},"name":"n","internet":true,"hidden":false,)"
       R"("remote_management":true,"keep_awake":false})",
       "missing field `share_id`"},
      {R"({"root":{"path":"/p","device":-1,"inode":2,"share_id":"x"},"name":"n","internet":true,"hidden":false,)"
       R"("remote_management":true,"keep_awake":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","internet":1,"hidden":false,"remote_management":true,"keep_awake":false})",
       "invalid type: integer `1`, expected a boolean"},
      {R"([null,"n",true,false,true])", "invalid length 5, expected struct Settings with 8 elements"},
      {R"([null,"n",true,false,true,false,true,false,1])", "trailing characters"},
  };
  test::expect_decode_texts<Settings>(cases);
}

}  // namespace
}  // namespace kst::shared_files
