// Copied-file lists: URI lists (RFC 2483) and the file managers' list.

#include "core/clip/file_list.hpp"

#include <gtest/gtest.h>

namespace kst::clip {
namespace {

TEST(UriList, DecodesLocalFileUris) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // An empty host, localhost in either case and the given host name count as local. Escapes are
  // decoded once, so %2541 gives the text %41 and not the letter A. A NUL refuses the URI whether
  // raw or written %00; the explicit length 11 keeps the raw one in the string.
  const Case cases[] = {
      {"file:///home/a/x.txt", "/home/a/x.txt"},
      {"file://localhost/home/a/x.txt", "/home/a/x.txt"},
      {"FILE://LOCALHOST/x", "/x"},
      {"file://thisbox/x", "/x"},
      {"file:/x%20y", "/x y"},
      {"file:///G%C3%BC%2541", "/G\xC3\xBC%41"},
      {"file:///a#frag", "/a"},
      {"file://otherbox/x", std::nullopt},
      {"http://thisbox/x", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {std::string("file:///a\0b", 11), std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:relative", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri_to_path(c.uri, "thisbox"), c.path) << c.uri;
}

TEST(UriList, ListsRoundTripAndSkipWhatIsNotALocalFile) {
  // Each path holds something a URI must escape: a space, a percent sign, # and ?, or a line break
  // that would otherwise split the entry in two.
  const std::vector<std::string> paths{"/tmp/a b/ü.txt", "/tmp/100%.txt", "/tmp/#hash?.txt", "/tmp/x\r\ny"};
  EXPECT_EQ(uri_list_decode(uri_list_encode(paths), ""), paths);
  EXPECT_EQ(gnome_copied_files_decode(gnome_copied_files_encode(paths), ""), paths);
  EXPECT_EQ(uri_list_encode(std::vector<std::string>{"/a b"}), "file:///a%20b\r\n");
  EXPECT_EQ(gnome_copied_files_encode(std::vector<std::string>{"/a", "/b"}), "copy\nfile:///a\nfile:///b");

  // Mixes CRLF and LF endings. The comment, the blank line, the web address and the foreign host
  // are skipped without losing the entries after them.
  const std::string mixed = "# a comment\r\nfile:///one\r\n\r\nhttp://example.org/x\r\nfile:///two\nfile://far/x\n";
  EXPECT_EQ(uri_list_decode(mixed, ""), (std::vector<std::string>{"/one", "/two"}));
  EXPECT_EQ(gnome_copied_files_decode("cut\nfile:///one\n", ""), (std::vector<std::string>{"/one"}));
  // Without a leading copy or cut line the whole list is refused, not just its first entry.
  EXPECT_TRUE(gnome_copied_files_decode("file:///one\nfile:///two", "").empty());
  EXPECT_TRUE(uri_list_decode("", "").empty());
}

TEST(FilePaths, AbsoluteAndEqualAsPaths) {
  EXPECT_TRUE(file_path_is_absolute("/a"));
  EXPECT_FALSE(file_path_is_absolute("a/b"));
  EXPECT_FALSE(file_path_is_absolute(""));
  EXPECT_FALSE(file_path_is_absolute("C:\\a.txt"));
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Repeated slashes, "." and a trailing slash are ignored, but ".." is not resolved: through a
  // symbolic link /a/../b can name another file than /b.
  for (const auto& c : {Case{"/a//b/./c/", "/a/b/c", true}, Case{"/a/b", "/a/b/c", false}, Case{"/a/b", "a/b", false},
                        Case{"/a/../b", "/b", false}, Case{"/", "//", true}})
    EXPECT_EQ(file_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace kst::clip
