/*
 * Checks that WebDAV credentials survive being written as JSON and read back, and that they do not
 * leak on the way. Compile-time checks reject stream output and fmt formatting of the whole
 * struct, so a log line cannot print it by accident. The remaining tests cover malformed input and
 * what a move leaves in memory.
 */
#include "core/storage/webdav_secrets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/decode_table.hpp"

namespace kst::storage {
namespace {

using test::decode_text;

template <class T>
concept Streamable = requires(std::ostream& os, const T& t) {
  os << t;
};
static_assert(!Streamable<WebdavSecrets>, "the credentials must not be printable");
static_assert(!fmt::is_formattable<WebdavSecrets>::value, "the credentials must not be formattable");

TEST(WebdavSecrets, RoundTripsInKeyOrder) {
  const WebdavSecrets s{"https://dav.example/kst/", "me", "p\"w"};
  const std::string text = webdav_secrets_serialize(s);
  EXPECT_EQ(text, R"({"url":"https://dav.example/kst/","user":"me","pass":"p\"w"})");
  // Fields are matched by name: another order and the unknown key "note" are both accepted.
  auto back = webdav_secrets_deserialize(R"({"pass":"p\"w","note":1,"user":"me","url":"https://dav.example/kst/"})");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->url, s.url);
  EXPECT_EQ(back->user, s.user);
  EXPECT_TRUE(back->pass == s.pass);  // compared as a bool: a failure must not print the password
}

TEST(WebdavSecrets, EdgeCases) {
  EXPECT_EQ(decode_text<WebdavSecrets>(R"({"url":"u","user":"n"})"), "missing field `pass`");
  EXPECT_EQ(decode_text<WebdavSecrets>(R"(["u","n"])"),
            "invalid length 2, expected struct WebdavSecrets with 3 elements");
  EXPECT_EQ(decode_text<WebdavSecrets>(R"(["u","n","p"])"), test::kDecodes);
}

TEST(WebdavSecrets, MovingLeavesNoCopyBehind) {
  WebdavSecrets a{"u", "n", "short"};  // short enough to live inside the string object itself
  WebdavSecrets b = std::move(a);
  EXPECT_TRUE(b.pass == "short");
  EXPECT_TRUE(a.pass.empty());  // NOLINT(bugprone-use-after-move): checking what the move left
  // The view spans the capacity, not the size, which is now zero, so it also sees bytes the
  // emptied string no longer counts as its own.
  const std::string_view left(a.pass.data(), a.pass.capacity());
  EXPECT_EQ(left.find("short"), std::string_view::npos);
}

}  // namespace
}  // namespace kst::storage
